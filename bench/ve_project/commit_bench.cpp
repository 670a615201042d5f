// Committing the store presets M and L: the first commit into a fresh project
// (which also creates the branch document mirror), the same project again, and
// after moving one clip. Each reports the objects and bytes it added to the store;
// file syncs dominate, so file work is counted rather than compared with a bar.
// The mirror's part of a commit is also measured alone, beside its bound's peer.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "../ve_core/project_shapes.hpp"
#include "session_bench_support.hpp"
#include "ve_core/durable_file.hpp"
#include "ve_project/storage/project_store.hpp"
#include "ve_project/version/commit_project.hpp"
#include "ve_project/version/vesk_vcs.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

using bench_projects::StorePreset;
namespace fs = std::filesystem;

struct StoreSize {
    std::size_t objects = 0;
    std::uintmax_t bytes = 0;
};

StoreSize measure(const fs::path& objects) {
    StoreSize out;
    for (const auto& e : fs::recursive_directory_iterator(objects)) {
        if (!e.is_regular_file()) continue;
        ++out.objects;
        out.bytes += e.file_size();
    }
    return out;
}

enum class Step { First, Unchanged, MovedClip };

void BM_CommitProject(benchmark::State& st, StorePreset preset, Step step) {
    const ve_core::Project p = bench_projects::build(bench_projects::store_shape(preset));
    ve_core::Project moved = p;
    if (!moved.sequences.empty() && !moved.sequences[0].video_clips.empty()) {
        moved.sequences[0].video_clips[0].timeline_start += 1.0;
    }
    StoreSize before, after;
    for (auto _ : st) {
        st.PauseTiming();
        ve_test::TempDir dir;
        auto store = ve_project::ProjectStore::create(dir.path() / "P", "P");
        if (!store) {
            st.SkipWithError(store.error().text().c_str());
            break;
        }
        if (step != Step::First) (void)ve_project::commit_project(*store, p, "first");
        auto opened = ve_project::ProjectStore::open(dir.path() / "P");
        before = measure(opened->repository.objects);
        st.ResumeTiming();

        auto hash = ve_project::commit_project(*opened, step == Step::MovedClip ? moved : p, "measured");

        st.PauseTiming();
        if (!hash) st.SkipWithError(hash.error().text().c_str());
        after = measure(opened->repository.objects);
        st.ResumeTiming();
    }
    st.counters["objects_written"] = static_cast<double>(after.objects - before.objects);
    st.counters["bytes_added"] = static_cast<double>(after.bytes - before.bytes);
    st.SetLabel(bench_projects::store_preset_name(preset));
}

// The mirror's part of a commit after one clip moved, on a mirror holding the
// project: VeskVcs::commit whole, then its steps one by one (diff write, commit,
// snapshot export, durable write of the branch file). The bound of its in-memory
// part is twice the generic walk plus one snapshot export of the branch document,
// measured beside it; the file part is one durable write, counted.
struct Mirror {
    ve_test::TempDir dir;
    ve_core::Project project;
    ve_core::Project moved;
    std::optional<ve_project::VeskVcs> vcs;

    explicit Mirror(StorePreset preset)
        : project(bench_projects::build(bench_projects::store_shape(preset))),
          moved(bench_session::with_clip_moved(project, project.sequences[0].video_clips.size() / 2, 1.0)) {
        auto made = ve_project::VeskVcs::init(dir.path() / "vesk", project);
        if (!made) throw std::runtime_error(made.error().message);
        vcs.emplace(std::move(*made));
        // The first commit after creating the mirror settles what the whole writer
        // leaves out; every later commit of one move records one edit.
        if (!vcs->commit(project)) throw std::runtime_error("mirror commit failed");
    }
    std::filesystem::path branch_file() const { return dir.path() / "vesk" / "branches" / "main.vesk"; }
};

void BM_MirrorCommit(benchmark::State& st, StorePreset preset) {
    Mirror m(preset);
    std::vector<double> times;
    bool flip = false;
    for (auto _ : st) {
        flip = !flip;
        times.push_back(bench_session::time_ms([&] {
            if (!m.vcs->commit(flip ? m.moved : m.project)) st.SkipWithError("mirror commit failed");
        }));
        st.SetIterationTime(times.back() / 1000.0);
    }
    st.counters["p50_ms"] = bench_session::percentile(times, 0.5);
    st.counters["branch_file_bytes"] = static_cast<double>(std::filesystem::file_size(m.branch_file()));
    st.SetLabel(bench_projects::store_preset_name(preset));
}

void BM_MirrorCommitSteps(benchmark::State& st, StorePreset preset) {
    Mirror m(preset);
    bench_session::SaveSteps steps;
    bool flip = false;
    for (auto _ : st) {
        flip = !flip;
        st.SetIterationTime(steps.save(m.vcs->document(), flip ? m.moved : m.project, [&](const vesk::ByteVec& bytes) {
            const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (!ve_core::write_file_durably(m.branch_file(), content, 0666)) throw std::runtime_error("write failed");
        }) / 1000.0);
    }
    steps.report(st);
    st.SetLabel(bench_projects::store_preset_name(preset));
}

void BM_MirrorWalkPlusSnapshotExport(benchmark::State& st, StorePreset preset) {
    Mirror m(preset);
    bench_session::walk_plus_snapshot_export(st, m.vcs->document());
    st.SetLabel(bench_projects::store_preset_name(preset));
}

#define MIRROR_COMMIT_BENCHES(P, N)                                                                                 \
    BENCHMARK_CAPTURE(BM_MirrorCommit, P, StorePreset::P)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(N); \
    BENCHMARK_CAPTURE(BM_MirrorCommitSteps, P, StorePreset::P)                                                      \
        ->UseManualTime()                                                                                           \
        ->Unit(benchmark::kMillisecond)                                                                             \
        ->Iterations(N);                                                                                            \
    BENCHMARK_CAPTURE(BM_MirrorWalkPlusSnapshotExport, P, StorePreset::P)                                           \
        ->UseManualTime()                                                                                           \
        ->Unit(benchmark::kMillisecond)                                                                             \
        ->Iterations(N)

MIRROR_COMMIT_BENCHES(M, 10);
MIRROR_COMMIT_BENCHES(L, 4);

BENCHMARK_CAPTURE(BM_CommitProject, M_first, StorePreset::M, Step::First)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_CommitProject, M_unchanged, StorePreset::M, Step::Unchanged)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_CommitProject, M_moved_clip, StorePreset::M, Step::MovedClip)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_CommitProject, L_first, StorePreset::L, Step::First)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_CommitProject, L_unchanged, StorePreset::L, Step::Unchanged)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
