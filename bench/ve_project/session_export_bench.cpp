// The update a live session hands to peers after one clip move (store presets M and
// L): export_snapshot(false) right after the edit. The update should be the edit,
// not the project: its size must not grow with the project.
#include <benchmark/benchmark.h>

#include "session_bench_support.hpp"
#include "ve_project/vesk_codec/diff_writer.hpp"

namespace {

using namespace bench_session;

void BM_SessionUpdateExport(benchmark::State& st, StorePreset preset) {
    SavedSession s(preset);
    // Everything so far counts as sent.
    (void)s.session->export_snapshot(false);
    ve_core::Project p = s.project;
    std::size_t bytes = 0;
    std::size_t k = 0;
    for (auto _ : st) {
        st.PauseTiming();
        p = with_clip_moved(std::move(p), k++, 1.0);
        if (!ve_project::vesk_codec::write_project(s.session->doc(), p)) st.SkipWithError("write failed");
        st.ResumeTiming();
        auto update = s.session->export_snapshot(false);
        if (!update) st.SkipWithError("nothing exported after an edit");
        bytes = update ? update->size() : 0;
    }
    st.counters["update_bytes"] = static_cast<double>(bytes);
    st.SetLabel(bench_projects::store_preset_name(preset));
}

BENCHMARK_CAPTURE(BM_SessionUpdateExport, M, StorePreset::M)->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK_CAPTURE(BM_SessionUpdateExport, L, StorePreset::L)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace
