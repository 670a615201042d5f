// History of a branch of 50, 200 and 1,000 commits: commit records only, no
// snapshot is read, so the cost grows with the number of commits alone.
#include <benchmark/benchmark.h>

#include <string>

#include "ve_core/log.hpp"
#include "ve_project/version/commit.hpp"
#include "ve_project/version/history.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

using namespace ve_project;

void BM_History(benchmark::State& state) {
    // Raises the log level to warnings, so info lines from the setup and the timed calls do not
    // reach the output.
    ve_core::log::set_levels("warn");
    ve_test::TempDir dir;
    auto repo = init_repository(dir.path()).value();
    std::string snapshot(100'000, 's');
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        // Makes neighbouring commits differ in content. The letter repeats after 26 commits, so
        // commit 26 has the same snapshot as commit 0, and even 1,000 commits use only 26
        // different ones.
        snapshot[0] = static_cast<char>('a' + i % 26);
        auto commit = create_commit(repo, "Edit number " + std::to_string(i),
                                    std::span(reinterpret_cast<const std::uint8_t*>(snapshot.data()), snapshot.size()));
        if (!commit.has_value()) state.SkipWithError(commit.error().text().c_str());
    }
    for (auto _ : state) {
        auto listed = version::history(repo);
        // The size must match exactly, so a listing that stops early is reported as an error and
        // not as a fast run.
        if (!listed.has_value() || listed->size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("history is incomplete");
        }
        benchmark::DoNotOptimize(listed);
    }
    // Items are commits listed: 3 iterations over 200 commits count as 600.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_History)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
