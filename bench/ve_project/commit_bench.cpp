// Committing the store presets M and L: the first commit into a fresh project
// (which also creates the branch document mirror), the same project again, and
// after moving one clip. Each reports the objects and bytes it added to the store;
// file syncs dominate, so file work is counted rather than compared with a bar.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "../ve_core/project_shapes.hpp"
#include "ve_project/storage/project_store.hpp"
#include "ve_project/version/commit_project.hpp"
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
