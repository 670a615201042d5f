// Saving a live session after moving one clip (store presets M and L): the save as
// callers make it, with its p50 and p95 and the working file's size, and the same
// four steps timed one by one (diff write, commit, snapshot export, file write).
// Named peers measured in the same run: the generic walk plus one snapshot export
// of the same document (the in-memory part's bound, 2×), and a durable write of
// the same number of bytes (the file part's bound, 1.2×).
#include <benchmark/benchmark.h>

#include "session_bench_support.hpp"
#include "ve_core/durable_file.hpp"

namespace {

using namespace bench_session;

void BM_SessionSave(benchmark::State& st, StorePreset preset) {
    SavedSession s(preset);
    const ve_core::Project moved = with_clip_moved(s.project, s.project.sequences[0].video_clips.size() / 2, 1.0);
    std::vector<double> times;
    bool flip = false;
    for (auto _ : st) {
        flip = !flip;
        const double ms = time_ms([&] {
            if (!s.session->save_project(flip ? moved : s.project)) st.SkipWithError("save failed");
        });
        st.SetIterationTime(ms / 1000.0);
        times.push_back(ms);
    }
    st.counters["p50_ms"] = percentile(times, 0.5);
    st.counters["p95_ms"] = percentile(times, 0.95);
    st.counters["file_bytes"] = static_cast<double>(s.file_size());
    st.SetLabel(bench_projects::store_preset_name(preset));
}

// The save's own steps on the session's document, in its order.
void BM_SessionSaveSteps(benchmark::State& st, StorePreset preset) {
    SavedSession s(preset);
    const ve_core::Project moved = with_clip_moved(s.project, s.project.sequences[0].video_clips.size() / 2, 1.0);
    SaveSteps steps;
    bool flip = false;
    for (auto _ : st) {
        flip = !flip;
        st.SetIterationTime(steps.save(s.session->doc(), flip ? moved : s.project, [&](const vesk::ByteVec& bytes) {
            if (!ve_project::write_project_vesk_atomic(s.session->path(), bytes)) throw std::runtime_error("file write failed");
        }) / 1000.0);
    }
    steps.report(st);
    st.SetLabel(bench_projects::store_preset_name(preset));
}

// Peer of the in-memory part: the generic walk of the same document plus one
// snapshot export of it.
void BM_WalkPlusSnapshotExport(benchmark::State& st, StorePreset preset) {
    SavedSession s(preset);
    walk_plus_snapshot_export(st, s.session->doc());
    st.SetLabel(bench_projects::store_preset_name(preset));
}

// Peer of the file part: a durable write of as many bytes beside the working file.
void BM_DurableWriteOfTheFileSize(benchmark::State& st, StorePreset preset) {
    SavedSession s(preset);
    const std::string bytes(static_cast<std::size_t>(s.file_size()), 'k');
    const auto target = s.session->path().parent_path() / "peer.bin";
    std::vector<double> times;
    for (auto _ : st) {
        times.push_back(time_ms([&] {
            if (!ve_core::write_file_durably(target, bytes)) st.SkipWithError("durable write failed");
        }));
        st.SetIterationTime(times.back() / 1000.0);
    }
    st.counters["p50_ms"] = percentile(times, 0.5);
    st.counters["bytes"] = static_cast<double>(bytes.size());
    st.SetLabel(bench_projects::store_preset_name(preset));
}

#define SESSION_SAVE_BENCHES(P, N)                                                                                   \
    BENCHMARK_CAPTURE(BM_SessionSave, P, StorePreset::P)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(N); \
    BENCHMARK_CAPTURE(BM_SessionSaveSteps, P, StorePreset::P)                                                        \
        ->UseManualTime()                                                                                            \
        ->Unit(benchmark::kMillisecond)                                                                              \
        ->Iterations(N);                                                                                             \
    BENCHMARK_CAPTURE(BM_WalkPlusSnapshotExport, P, StorePreset::P)                                                  \
        ->UseManualTime()                                                                                            \
        ->Unit(benchmark::kMillisecond)                                                                              \
        ->Iterations(N);                                                                                             \
    BENCHMARK_CAPTURE(BM_DurableWriteOfTheFileSize, P, StorePreset::P)                                               \
        ->UseManualTime()                                                                                            \
        ->Unit(benchmark::kMillisecond)                                                                              \
        ->Iterations(N)

SESSION_SAVE_BENCHES(M, 20);
SESSION_SAVE_BENCHES(L, 6);

}  // namespace
