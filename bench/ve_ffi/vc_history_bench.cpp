// The history listing of the versions view through its entry point: chains of 20
// and 400 commits of the M project, each moving one clip. Every commit's snapshot
// is read and compared with its parent's, each read once, so 400 commits should
// cost about 20 times 20 commits and never hold more than two projects.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>

#include "../ve_core/project_shapes.hpp"
#include "store_fixtures.hpp"
#include "ve_ffi/reelcore.h"
#include "ve_test/temp_dir.hpp"

namespace {

using bench_projects::StorePreset;

// One folder per length, made on first use and kept for the run.
const std::filesystem::path& history_folder(int commits) {
    static ve_test::TempDir root;
    static std::map<int, std::filesystem::path> made;
    auto it = made.find(commits);
    if (it != made.end()) return it->second;
    const auto folder = root.path() / ("history-" + std::to_string(commits));
    bench_store::commit_chain(folder, bench_projects::build(bench_projects::store_shape(StorePreset::M)), commits);
    return made.emplace(commits, folder).first->second;
}

void BM_VcHistory(benchmark::State& st) {
    const int commits = static_cast<int>(st.range(0));
    const std::string path = history_folder(commits).string();
    std::uint64_t bytes = 0;
    for (auto _ : st) {
        CallStatus status{};
        ByteBuffer arg = ve_ffi_bytebuffer_from_bytes(
            ByteSpan{static_cast<std::int32_t>(path.size()), reinterpret_cast<const std::uint8_t*>(path.data())},
            &status);
        ByteBuffer result = ve_ffi_fn_vc_history(arg, &status);
        bytes = result.len;
        if (status.code != 0) st.SkipWithError("vc_history failed");
        ve_ffi_bytebuffer_free(result, &status);
    }
    st.counters["commits"] = commits;
    st.counters["result_bytes"] = static_cast<double>(bytes);
    st.SetLabel("M");
}

BENCHMARK(BM_VcHistory)->Arg(20)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
