// The analysis and segmentation tools: building an annotate request from a
// large video argument, turning a person analysis into its result text, and
// filtering and ranking many detections.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "video_analysis_reply.hpp"
#include "ve_brain/providers/roboflow/segment_response.hpp"
#include "ve_brain/providers/video_intelligence/operation_response.hpp"
#include "ve_brain/providers/video_intelligence/video_analysis.hpp"
#include "ve_brain/tools/segmentation_tools.hpp"
#include "ve_brain/tools/video_analysis_tools.hpp"
#include "ve_core/base64.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"

namespace {

namespace json = ve_core::json;
namespace vi = ve_brain::providers::video_intelligence;
namespace roboflow = ve_brain::providers::roboflow;

// {"video_base64": <the base64 of random bytes>} of about `megabytes` MB.
json::Value video_argument(std::size_t megabytes) {
    std::vector<std::uint8_t> bytes(megabytes * 1'000'000 / 4 * 3);
    std::mt19937 rng(11);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    json::Object args;
    args.emplace("video_base64", json::Value(ve_core::base64::encode(bytes)));
    return json::Value(std::move(args));
}

void annotate_request(benchmark::State& state, std::size_t megabytes) {
    const json::Value args = video_argument(megabytes);
    const std::size_t argument = args.find("video_base64")->as_string().size();
    // As in a long-running editor, freed memory is reused rather than mapped
    // afresh, so the figure is the work and not the first touch of new pages.
    ve_brain_bench::keep_heap_warm();
    std::size_t peak_above = 0;
    for (auto _ : state) {
        ve_brain_bench::reset_peak();
        const std::size_t before = ve_brain_bench::live_bytes();
        auto body = ve_brain::analysis_request_body(args, vi::VideoFeature::ShotChangeDetection);
        if (!body.has_value()) state.SkipWithError(body.error().c_str());
        peak_above = ve_brain_bench::peak_live_bytes() - before;
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * argument));
    state.counters["argument_MB"] = static_cast<double>(argument) / 1e6;
    // Memory the request costs beyond the argument the caller already holds.
    state.counters["peak_above_argument_x"] = static_cast<double>(peak_above) / static_cast<double>(argument);
}

void BM_AnnotateRequest10MB(benchmark::State& state) { annotate_request(state, 10); }
void BM_AnnotateRequest100MB(benchmark::State& state) { annotate_request(state, 100); }
BENCHMARK(BM_AnnotateRequest10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnnotateRequest100MB)->Unit(benchmark::kMillisecond)->Iterations(5);

void people_result(benchmark::State& state, int tracks, int objects) {
    const ve_brain_bench::UncountedScope uncounted;  // first, so everything below is freed uncounted
    const auto parsed = vi::OperationResponse::from_json_text(ve_brain_bench::video_analysis_reply(tracks, objects));
    if (!parsed.has_value()) {
        state.SkipWithError(parsed.error().text().c_str());
        return;
    }
    ve_brain_bench::keep_heap_warm();
    const double landmarks = static_cast<double>(tracks) * objects * 17;
    std::size_t text_size = 0;
    const auto round = [&parsed, &text_size] {
        auto analysis = vi::convert_response(parsed->response);
        // The result is its text: written once, never built as a tree.
        const ve_brain::ToolResult result = ve_brain::people_result(analysis->people);
        text_size = result.written_text().size();
        benchmark::DoNotOptimize(text_size);
    };
    // One untimed round first: the heap's first touch of fresh pages is slow
    // on virtual machines and is not the conversion's cost.
    round();
    for (auto _ : state) round();
    state.counters["landmarks"] = landmarks;
    state.counters["result_MB"] = static_cast<double>(text_size) / 1e6;
    state.counters["ns_per_landmark"] =
        benchmark::Counter(landmarks * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PeopleResult1MB(benchmark::State& state) { people_result(state, 2, 350); }
void BM_PeopleResult50MB(benchmark::State& state) { people_result(state, 100, 363); }
BENCHMARK(BM_PeopleResult1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeopleResult50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

std::vector<roboflow::Prediction> detections(std::size_t n) {
    const char* const classes[] = {"Car", "sidecar", "truck", "person", "Bicycle", "traffic light"};
    std::vector<roboflow::Prediction> out(n);
    std::mt19937 rng(5);
    for (std::size_t i = 0; i < n; ++i) {
        out[i].class_name = classes[rng() % 6];
        out[i].width = static_cast<float>(rng() % 1000);
        out[i].height = static_cast<float>(rng() % 1000);
        out[i].confidence = 0.5f;
        out[i].detection_id = "d" + std::to_string(i);
        for (int k = 0; k < 3; ++k) {
            roboflow::Point p;
            p.x = static_cast<float>(k);
            p.y = static_cast<float>(k + 1);
            out[i].points.push_back(p);
        }
    }
    return out;
}

void BM_FindObject(benchmark::State& state) {
    const ve_brain_bench::UncountedScope uncounted;
    const auto all = detections(static_cast<std::size_t>(state.range(0)));
    ve_brain_bench::keep_heap_warm();
    // One untimed round first, as above.
    benchmark::DoNotOptimize(ve_brain::find_object_result(ve_brain::matching_detections(std::vector(all), "CAR"), "CAR"));
    for (auto _ : state) {
        // The tool is handed the reply's list to own: the copy made here for
        // the next round is not its work.
        state.PauseTiming();
        std::vector<roboflow::Prediction> owned(all);
        state.ResumeTiming();
        ve_brain::ToolResult result =
            ve_brain::find_object_result(ve_brain::matching_detections(std::move(owned), "CAR"), "CAR");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindObject)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_GetPrimaryObject(benchmark::State& state) {
    const ve_brain_bench::UncountedScope uncounted;
    const auto all = detections(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const auto primary = ve_brain::primary_detection(all);
        ve_brain::ToolResult object = ve_brain::detection_object(all[*primary]);
        benchmark::DoNotOptimize(object);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetPrimaryObject)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
