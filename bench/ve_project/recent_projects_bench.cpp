// Load, add and save of the recent-projects list on a temporary folder, and the
// durable write alone, for lists of 20, 200 and 2,000 entries.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "ve_core/durable_file.hpp"
#include "ve_project/settings/recent_projects.hpp"
#include "support/user_folders.hpp"

namespace {

namespace fs = std::filesystem;

ve_project::RecentProjects list_of(std::size_t n) {
    ve_project::RecentProjects list;
    list.limit = n + 1;
    for (std::size_t i = 0; i < n; ++i) list.add("/projects/film-" + std::to_string(i), "Film " + std::to_string(i));
    return list;
}

void BM_RecentProjectsCycle(benchmark::State& state) {
    ve_project::testing::UserFolders home;
    auto n = static_cast<std::size_t>(state.range(0));
    if (!ve_project::save_recent_projects(list_of(n)).has_value()) state.SkipWithError("initial save failed");
    std::size_t i = 0;
    for (auto _ : state) {
        auto list = ve_project::load_recent_projects();
        if (!list.has_value()) {
            state.SkipWithError("load failed");
            break;
        }
        // Re-opening an existing project keeps the length steady across iterations.
        list->add("/projects/film-" + std::to_string(i++ % n), "Again");
        if (!ve_project::save_recent_projects(*list).has_value()) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RecentProjectsCycle)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same bytes written durably, without loading or serialising: the fixed sync cost.
void BM_RecentProjectsDurableWriteOnly(benchmark::State& state) {
    ve_project::testing::UserFolders home;
    auto n = static_cast<std::size_t>(state.range(0));
    auto bytes = ve_project::write_recent_projects_json(list_of(n));
    if (!bytes.has_value()) {
        state.SkipWithError("serialise failed");
        return;
    }
    for (auto _ : state) {
        auto r = ve_core::write_file_durably(home.home() / "recent_projects.json", *bytes);
        if (!r.has_value()) state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_RecentProjectsDurableWriteOnly)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Load, add and serialise without the durable write: the part that must grow linearly.
void BM_RecentProjectsCycleWithoutSync(benchmark::State& state) {
    ve_project::testing::UserFolders home;
    auto n = static_cast<std::size_t>(state.range(0));
    if (!ve_project::save_recent_projects(list_of(n)).has_value()) state.SkipWithError("initial save failed");
    std::size_t i = 0;
    for (auto _ : state) {
        auto list = ve_project::load_recent_projects();
        if (!list.has_value()) {
            state.SkipWithError("load failed");
            break;
        }
        list->add("/projects/film-" + std::to_string(i++ % n), "Again");
        auto bytes = ve_project::write_recent_projects_json(*list);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_RecentProjectsCycleWithoutSync)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
