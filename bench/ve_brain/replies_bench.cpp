// Reading service replies: a video analysis operation of 1 MB and of 50 MB, and
// a video generation poll reply holding one 40 MB base64 text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "alloc_counter.hpp"
#include "video_analysis_reply.hpp"
#include "ve_brain/providers/veo/long_running_response.hpp"
#include "ve_brain/providers/video_intelligence/operation_response.hpp"

namespace {

namespace vi = ve_brain::providers::video_intelligence;

void read_video_analysis(benchmark::State& state, const std::string& body) {
    std::size_t peak_above = 0;
    for (auto _ : state) {
        ve_brain_bench::reset_peak();
        const std::size_t before = ve_brain_bench::live_bytes();
        auto r = vi::OperationResponse::from_json_text(body);
        if (!r.has_value()) state.SkipWithError(r.error().text().c_str());
        peak_above = ve_brain_bench::peak_live_bytes() - before;
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
    state.counters["peak_above_body_MB"] = static_cast<double>(peak_above) / 1e6;
    state.counters["records_per_body"] = static_cast<double>(peak_above) / static_cast<double>(body.size());
}

void BM_VideoAnalysisReply1MB(benchmark::State& state) {
    static const std::string body = ve_brain_bench::video_analysis_reply(2, 350);
    read_video_analysis(state, body);
}
BENCHMARK(BM_VideoAnalysisReply1MB)->Unit(benchmark::kMillisecond);

// 100 person tracks of 1,000 objects would be about 130 MB in the service's
// layout; the 50 MB reply keeps the 100 tracks and 17 landmarks per object.
void BM_VideoAnalysisReply50MB(benchmark::State& state) {
    static const std::string body = ve_brain_bench::video_analysis_reply(100, 363);
    read_video_analysis(state, body);
}
BENCHMARK(BM_VideoAnalysisReply50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same read in a process whose heap is already grown (as the editor's is
// after a while): the allocator keeps freed memory instead of handing it back,
// so the figure is the reader's and not the first touch of fresh pages.
void BM_VideoAnalysisReply50MBWarmHeap(benchmark::State& state) {
    ve_brain_bench::keep_heap_warm();
    static const std::string body = ve_brain_bench::video_analysis_reply(100, 363);
    {
        auto warm = vi::OperationResponse::from_json_text(body);
        benchmark::DoNotOptimize(warm);
    }
    read_video_analysis(state, body);
}

void BM_VideoPollReplyWithLargeVideo(benchmark::State& state) {
    static const std::string body = [] {
        std::string video(40u << 20, 'A');
        std::mt19937 rng(7);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (auto& c : video) c = alphabet[rng() % 64];
        return R"({"name":"operations/9","done":true,"response":{"@type":"t","videos":[{"bytesBase64Encoded":")" +
               video + R"(","mimeType":"video/mp4"}]}})";
    }();
    ve_brain_bench::keep_heap_warm();
    benchmark::DoNotOptimize(ve_brain::providers::veo::LongRunningResponse::from_json_text(body));
    std::uint64_t copies = 0;
    for (auto _ : state) {
        ve_brain_bench::watch_allocations_of(40u << 20);
        auto r = ve_brain::providers::veo::LongRunningResponse::from_json_text(body);
        if (!r.has_value()) state.SkipWithError(r.error().text().c_str());
        copies = ve_brain_bench::watched_allocations();
        benchmark::DoNotOptimize(r);
    }
    ve_brain_bench::watch_allocations_of(0);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["video_text_allocations"] = static_cast<double>(copies);
}
BENCHMARK(BM_VideoAnalysisReply50MBWarmHeap)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VideoPollReplyWithLargeVideo)->Unit(benchmark::kMillisecond);

}  // namespace
