// Creating a pull request whose source is 100 and 1,000 commits ahead of its
// target: one commit record is read per step of the first-parent walk and none
// is kept, so the cost grows with the number of commits alone.
#include <benchmark/benchmark.h>

#include <string>

#include "ve_core/log.hpp"
#include "ve_project/version/branches.hpp"
#include "ve_project/version/commit.hpp"
#include "ve_project/version/pull_requests.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

using namespace ve_project;

void BM_CreatePullRequest(benchmark::State& state) {
    ve_core::log::set_levels("warn");
    ve_test::TempDir dir;
    auto repo = init_repository(dir.path()).value();
    std::string snapshot(10'000, 's');
    auto bytes = [&] { return std::span(reinterpret_cast<const std::uint8_t*>(snapshot.data()), snapshot.size()); };
    if (!create_commit(repo, "base", bytes()).has_value()) state.SkipWithError("base commit failed");
    if (!version::create_branch(repo, "dev").has_value()) state.SkipWithError("branch failed");
    repo.current_branch = "dev";
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        snapshot[0] = static_cast<char>('a' + i % 26);
        if (!create_commit(repo, "Edit number " + std::to_string(i), bytes()).has_value()) {
            state.SkipWithError("commit failed");
        }
    }
    for (auto _ : state) {
        auto request = version::create_pull_request(repo, "dev", "main", "Bench");
        if (!request.has_value() || request->commits_ahead != static_cast<std::uint64_t>(state.range(0))) {
            state.SkipWithError("wrong count");
        }
        benchmark::DoNotOptimize(request);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CreatePullRequest)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
