// Running a child that floods both outputs, in each way, against the same
// script with its outputs sent to the null device; and feeding large frames.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "ve_tools/export_ops/ffmpeg_run.hpp"

namespace {

using namespace ve_tools::export_ops;

// 100,000 progress lines and 50,000 error lines, written at the same time.
const std::string& flood_script() {
    // Written on the first call only and reused by later calls in this process; the process id in
    // the name keeps runs at the same time from sharing a script.
    static const std::string path = [] {
        const auto p = std::filesystem::temp_directory_path() / ("kestrova-flood-" + std::to_string(::getpid()));
        // The stream is a temporary, so the text is flushed and the file closed before this
        // statement ends. The wait holds the shell until both background seq runs are done.
        std::ofstream(p) << "#!/bin/sh\nseq 1 100000 & seq 1 50000 >&2 & wait\nexit 0\n";
        // Replaces the mode with owner read, write and execute; without the execute bit the path
        // could not be run as a program.
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
        return p.string();
    }();
    return path;
}

void BM_FloodToNullDevice(benchmark::State& state) {
    // The order matters: 2>&1 copies wherever stdout points at that moment, so stdout has to be
    // redirected first.
    const std::string command = flood_script() + " >/dev/null 2>&1";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
// The work happens in child processes, so wall time is measured; this process's CPU time would
// leave most of it out.
BENCHMARK(BM_FloodToNullDevice)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloodStreaming(benchmark::State& state) {
    const FfmpegCommand c{flood_script(), {}};
    for (auto _ : state) benchmark::DoNotOptimize(run_streaming(c, caption_overlay_texts));
}
BENCHMARK(BM_FloodStreaming)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloodFeeding(benchmark::State& state) {
    const FfmpegCommand c{flood_script(), {}};
    // The callback writes nothing, so this run adds only the cost of having an input to feed.
    for (auto _ : state) benchmark::DoNotOptimize(run_feeding(c, caption_overlay_texts, [](FeedSink&) {}));
}
BENCHMARK(BM_FloodFeeding)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloodCollected(benchmark::State& state) {
    const FfmpegCommand c{flood_script(), {}};
    for (auto _ : state) benchmark::DoNotOptimize(run_collected(c, caption_overlay_texts));
}
BENCHMARK(BM_FloodCollected)->Unit(benchmark::kMillisecond)->UseRealTime();

// 8 MB frames into a reader that drops them.
void BM_FeedFrames(benchmark::State& state) {
    // cat reads until its input ends, so the child exits only after the writing side is closed.
    const FfmpegCommand c{"/bin/sh", {"-c", "cat >/dev/null"}};
    const std::string frame(8 * 1000 * 1000, '\x7f');
    const int frames = 32;
    for (auto _ : state) {
        auto r = run_feeding(c, caption_overlay_texts, [&](FeedSink& sink) {
            for (int i = 0; i < frames; ++i) sink.write(frame);
        });
        benchmark::DoNotOptimize(r);
    }
    // 32 frames of 8,000,000 bytes make 256 MB per iteration; the casts keep the product in 64
    // bits.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frames *
                            static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_FeedFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
