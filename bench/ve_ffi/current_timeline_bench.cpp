// current_timeline through its C entry point (read the live project, convert, lower)
// on registered projects of the store presets M and L, beside reading the live
// project alone.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "timeline_bench_folder.hpp"
#include "ve_ffi/timeline_conversion.hpp"

namespace {

using bench_projects::StorePreset;
using timeline_bench::Folder;
using timeline_bench::Percentiles;

// Times the whole C call as a client makes it, with the building of the path argument inside the
// timed span. The registrations below use manual time, so releasing the buffers and checking the
// status between samples do not count.
void BM_CurrentTimeline(benchmark::State& st, StorePreset preset) {
    Folder folder(preset);
    if (!timeline_bench::ready_or_skip(st, folder)) return;
    Percentiles times;
    std::int64_t bytes = 0;
    for (auto _ : st) {
        const auto start = Percentiles::Clock::now();
        CallStatus status{};
        ByteBuffer result = ve_ffi_fn_current_timeline(timeline_bench::arg(folder.path()), &status);
        // The sample closes here, before the status check and the two releases.
        times.add(st, start);
        if (status.code != 0) st.SkipWithError("current_timeline failed");
        // The length has to be read before the result is handed to release. The counter reports
        // the size from the last iteration.
        bytes = result.len;
        timeline_bench::release(result);
        timeline_bench::release(status.error_buf);
    }
    times.report(st);
    st.counters["result_bytes"] = static_cast<double>(bytes);
    st.SetLabel(bench_projects::store_preset_name(preset));
}

// Baseline for BM_CurrentTimeline: the same live project read straight from the session, with no
// argument buffer, conversion or lowering.
void BM_ReadLiveProject(benchmark::State& st, StorePreset preset) {
    Folder folder(preset);
    if (!timeline_bench::ready_or_skip(st, folder)) return;
    Percentiles times;
    for (auto _ : st) {
        const auto start = Percentiles::Clock::now();
        auto project = folder.session().project();
        // Taken while the project is still alive, so destroying it is not part of the sample.
        times.add(st, start);
        if (!project) st.SkipWithError("read failed");
        benchmark::DoNotOptimize(project);
    }
    times.report(st);
    st.SetLabel(bench_projects::store_preset_name(preset));
}

// The two steps after the read, apart.
void BM_ConvertAndLower(benchmark::State& st, StorePreset preset, bool lower) {
    Folder folder(preset);
    const auto project = timeline_bench::live_project_or_skip(st, folder);
    if (!project) return;
    // Converted once ahead of the loop, so the lower case times the codec alone.
    const ve_ffi::FfiTimeline converted = ve_ffi::project_to_timeline(*project);
    Percentiles times;
    for (auto _ : st) {
        const auto start = Percentiles::Clock::now();
        if (lower) {
            auto bytes = ve_ffi::lower(converted);
            benchmark::DoNotOptimize(bytes);
        } else {
            auto tl = ve_ffi::project_to_timeline(*project);
            benchmark::DoNotOptimize(tl);
        }
        // The result went out of scope with its branch, so freeing it is inside the sample, unlike
        // in BM_ReadLiveProject.
        times.add(st, start);
    }
    times.report(st);
    st.SetLabel(fmt::format("{} {}", bench_projects::store_preset_name(preset), lower ? "lower" : "convert"));
}

// The last argument picks the step: false times the conversion, true the lowering.
BENCHMARK_CAPTURE(BM_ConvertAndLower, M_convert, StorePreset::M, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertAndLower, M_lower, StorePreset::M, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertAndLower, L_convert, StorePreset::L, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertAndLower, L_lower, StorePreset::L, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadLiveProject, M, StorePreset::M)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CurrentTimeline, M, StorePreset::M)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadLiveProject, L, StorePreset::L)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CurrentTimeline, L, StorePreset::L)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
