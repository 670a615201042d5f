// The pending-changes listing through its entry point on the M project with one
// committed head: one clip moved since (the comparison finds it), and only a
// filter changed (the comparison finds nothing, so both projects' JSON forms are
// compared). Beside them the floor: reading and parsing the head's snapshot plus
// reading the live project. The listing should cost at most 3 times the floor.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "../ve_core/project_shapes.hpp"
#include "store_fixtures.hpp"
#include "ve_ffi/reelcore.h"
#include "ve_ffi/session_registry.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

using bench_projects::StorePreset;

enum class Pending { MovedClip, FilterOnly };

// A committed M project whose live session holds it with one change.
std::string prepared_project(Pending pending) {
    static ve_test::TempDir root;
    const auto folder = root.path() / (pending == Pending::MovedClip ? "moved" : "filter");
    if (std::filesystem::exists(folder)) return folder.string();
    ve_core::Project project = bench_projects::build(bench_projects::store_shape(StorePreset::M));
    bench_store::commit_chain(folder, project, 1);
    auto& clip = project.sequences.at(0).video_clips.at(0);
    if (pending == Pending::MovedClip) {
        clip.timeline_start += 1.0;
    } else {
        clip.filters.brightness += 0.25f;
    }
    auto session = ve_ffi::ensure_session(folder.string());
    if (!session) throw std::runtime_error(session.error().message);
    if (!(*session)->save_project(project)) throw std::runtime_error("save");
    return folder.string();
}

std::size_t call_vc_status(const std::string& path) {
    CallStatus status{};
    ByteBuffer arg = ve_ffi_bytebuffer_from_bytes(
        ByteSpan{static_cast<std::int32_t>(path.size()), reinterpret_cast<const std::uint8_t*>(path.data())}, &status);
    ByteBuffer result = ve_ffi_fn_vc_status(arg, &status);
    const std::size_t len = result.len;
    ve_ffi_bytebuffer_free(result, &status);
    return len;
}

void BM_VcStatus(benchmark::State& st, Pending pending) {
    const std::string path = prepared_project(pending);
    std::size_t bytes = 0;
    for (auto _ : st) bytes = call_vc_status(path);
    // 4 bytes is an empty list: the listing must have found the change.
    if (bytes <= 4) st.SkipWithError("no pending change listed");
    st.counters["result_bytes"] = static_cast<double>(bytes);
    st.SetLabel("M");
}

// What any listing must do: the head's snapshot read and parsed, the live project read.
void BM_VcStatusFloor(benchmark::State& st, Pending pending) {
    const std::string path = prepared_project(pending);
    for (auto _ : st) {
        auto store = ve_project::ProjectStore::open(path);
        auto bytes = store->head_project();
        auto head = ve_core::Project::from_json_bytes(*bytes);
        benchmark::DoNotOptimize(head);
        auto live = (*ve_ffi::ensure_session(path))->project();
        benchmark::DoNotOptimize(live);
    }
    st.SetLabel("M");
}

BENCHMARK_CAPTURE(BM_VcStatus, moved_clip, Pending::MovedClip)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_VcStatusFloor, moved_clip, Pending::MovedClip)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_VcStatus, filter_only, Pending::FilterOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_VcStatusFloor, filter_only, Pending::FilterOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
