// A thousand successive saves of a live session of the store preset M, each moving
// one clip (a different one each time): how much the working file grows per save,
// and what the in-memory part of a save (diff write, commit, snapshot export) costs
// late in that history against early in it. The file is written by every save.
#include <benchmark/benchmark.h>

#include "session_bench_support.hpp"

namespace {

using namespace bench_session;

void BM_SessionHistory(benchmark::State& st, StorePreset preset, int saves) {
    for (auto _ : st) {
        SavedSession s(preset);
        const std::uintmax_t first_size = s.file_size();
        ve_core::Project p = s.project;
        SaveSteps steps;
        for (int i = 0; i < saves; ++i) {
            p = with_clip_moved(std::move(p), static_cast<std::size_t>(i), 1.0);
            steps.save(s.session->doc(), p, [&](const vesk::ByteVec& bytes) {
                if (!ve_project::write_project_vesk_atomic(s.session->path(), bytes)) {
                    throw std::runtime_error("file write failed");
                }
            });
        }
        std::vector<double> in_memory;
        for (int i = 0; i < saves; ++i) in_memory.push_back(steps.diff[i] + steps.commit[i] + steps.exported[i]);
        // Medians of ten saves around save 10 and around the last, against noise.
        const std::vector<double> early(in_memory.begin() + 5, in_memory.begin() + 15);
        const std::vector<double> late(in_memory.end() - 10, in_memory.end());
        st.counters["bytes_per_save"] =
            static_cast<double>(s.file_size() - first_size) / static_cast<double>(saves);
        st.counters["file_bytes"] = static_cast<double>(s.file_size());
        st.counters["save_10_ms"] = percentile(early, 0.5);
        st.counters["save_last_ms"] = percentile(late, 0.5);
        st.counters["late_over_early"] = percentile(late, 0.5) / percentile(early, 0.5);
    }
    st.SetLabel(bench_projects::store_preset_name(preset));
}

BENCHMARK_CAPTURE(BM_SessionHistory, M_1000_saves, StorePreset::M, 1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
