// The video model client: outpainting end to end through a loopback proxy
// (the recording sleeper takes every poll wait), the writing of a large request
// body, and the extraction of a large video from a finished operation.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../support/peak_memory.hpp"
#include "../support/child_sink_server.hpp"
#include "../support/noise_bytes.hpp"
#include "alloc_counter.hpp"
#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_brain/providers/veo/veo_bodies.hpp"
#include "ve_brain/providers/veo/video_extraction.hpp"
#include "ve_brain/tools/ai_tool_executor.hpp"
#include "ve_core/base64.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/sleeper.hpp"

namespace {

using namespace ve_brain;
namespace json = ve_core::json;
namespace veo = providers::veo;

using kestrova_bench::noise_bytes;

// A proxy in a child process (the parent's resident memory is the client's
// alone): the submit names an operation, every poll is done with the video.
kestrova_bench::ChildSinkServer child_proxy(std::size_t video_size) {
    return kestrova_bench::ChildSinkServer([video_size]() -> kestrova_bench::SinkServer::Route {
        std::string done = R"({"name":"operations/1","done":true,"response":{"bytesBase64Encoded":")" +
                           ve_core::base64::encode(noise_bytes(video_size)) + "\"}}";
        return [done = std::move(done)](std::string_view, std::string_view path) {
            kestrova_bench::SinkReply reply;
            reply.body = path.ends_with(":predictLongRunning") ? R"({"name":"operations/1"})" : done;
            return reply;
        };
    });
}

void BM_VideoOutpaintEndToEnd(benchmark::State& state) {
    ve_core::log::set_levels("warn");
    // Large blocks mapped and handed back on release at a fixed size, so resident
    // memory follows what the code holds rather than the allocator's adaptive
    // thresholds (which otherwise keep freed video-sized blocks in thread arenas).
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
    auto proxy = child_proxy(size);
    BrainConfig config;
    config.proxy = providers::AiProxyConfig{"http://127.0.0.1:" + std::to_string(proxy.port()), "J"};
    config.sleeper = std::make_shared<ve_core::RecordingSleeper>();
    const Orchestrator brain = create_brain(std::move(config));

    double peak_ratio = 0;
    double heap_ratio = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t baseline = kestrova_bench::reset_peak();
        ve_brain_bench::reset_peak();
        const std::size_t heap_baseline = ve_brain_bench::live_bytes();
        state.ResumeTiming();
        {
            QueuedToolCall call;
            call.name = "video_outpaint";
            {
                const auto video = noise_bytes(size);
                call.arguments = json::Object{{"video_base64", json::Value(ve_core::base64::encode(video))},
                                              {"target_ratio", json::Value("16:9")}};
            }
            AiToolResult r = ve_core::runtime::engine_runtime().block_on(execute_ai_tool(brain, call)).value();
            if (!r.success) state.SkipWithError(r.result.text().substr(0, 200).c_str());
            benchmark::DoNotOptimize(r);
            state.PauseTiming();
            const double peak = static_cast<double>(kestrova_bench::peak_kib() - baseline) * 1024.0;
            const double heap = static_cast<double>(ve_brain_bench::peak_live_bytes() - heap_baseline);
            peak_ratio = std::max(peak_ratio, peak / static_cast<double>(size));
            heap_ratio = std::max(heap_ratio, heap / static_cast<double>(size));
            state.ResumeTiming();
        }
    }
    // Back to the allocator's default thresholds for the benchmarks that follow.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
    state.counters["peak_rss_x_video"] = peak_ratio;
    state.counters["peak_heap_x_video"] = heap_ratio;
}
BENCHMARK(BM_VideoOutpaintEndToEnd)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_OutpaintBodyWriting(benchmark::State& state) {
    // Measured on a warm heap: the first touch of fresh pages is the machine's
    // cost, not the writer's.
    ve_brain_bench::keep_heap_warm();
    const auto video = noise_bytes(std::size_t{100} << 20);
    benchmark::DoNotOptimize(veo::outpaint_body(video, veo::VeoAspectRatio::Ratio16x9, "warm-up"));
    std::uint64_t allocations = 0;
    std::uint64_t exact = 0;
    for (auto _ : state) {
        const std::uint64_t before = ve_brain_bench::allocation_count();
        std::string body = veo::outpaint_body(video, veo::VeoAspectRatio::Ratio16x9, "Extend the scene naturally");
        allocations += ve_brain_bench::allocation_count() - before;
        exact += body.size() == body.capacity() ? 1 : 0;
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(video.size()));
    state.counters["allocations_per_body"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["sized_exactly"] = static_cast<double>(exact) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OutpaintBodyWriting)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ExtractVideo(benchmark::State& state) {
    ve_brain_bench::keep_heap_warm();
    ve_core::log::set_levels("warn");
    const std::size_t encoded = std::size_t{40} << 20;
    const std::optional<json::Value> response =
        json::Value(json::Object{{"bytesBase64Encoded", json::Value(ve_core::base64::encode(noise_bytes(encoded / 4 * 3)))}});
    benchmark::DoNotOptimize(veo::extract_video(response));
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = ve_brain_bench::allocation_count();
        auto video = veo::extract_video(response);
        allocations += ve_brain_bench::allocation_count() - before;
        if (!video.has_value()) state.SkipWithError("extraction failed");
        benchmark::DoNotOptimize(video);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(encoded));
    state.counters["allocations_per_call"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ExtractVideo)->Unit(benchmark::kMillisecond);

}  // namespace
