// Opening a saved project folder (store presets M and L): load_project_vesk, then
// the session's project, against the named peer of the same run: reading the
// working file's bytes, importing them into a fresh document and the generic walk
// of it. The resident memory after opening is reported.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

#include "doc_walk.hpp"
#include "peak_memory.hpp"
#include "session_bench_support.hpp"

namespace {

using namespace bench_session;

void BM_SessionOpen(benchmark::State& st, StorePreset preset) {
    SavedSession s(preset);
    const auto folder = s.session->path().parent_path();
    std::size_t resident = 0;
    for (auto _ : st) {
        auto opened = ve_project::load_project_vesk(folder);
        if (!opened) {
            st.SkipWithError(opened.error().message.c_str());
            break;
        }
        auto project = opened->session->project();
        if (!project) st.SkipWithError(project.error().message.c_str());
        benchmark::DoNotOptimize(project);
        st.PauseTiming();
        resident = kestrova_bench::resident_kib();
        st.ResumeTiming();
    }
    st.counters["file_bytes"] = static_cast<double>(s.file_size());
    st.counters["resident_kib"] = static_cast<double>(resident);
    st.SetLabel(bench_projects::store_preset_name(preset));
}

void BM_ReadImportAndGenericWalk(benchmark::State& st, StorePreset preset) {
    SavedSession s(preset);
    std::size_t resident = 0;
    for (auto _ : st) {
        std::ifstream in(s.session->path(), std::ios::binary);
        const vesk::ByteVec bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(bench_doc::import_and_walk(bytes));
        st.PauseTiming();
        resident = kestrova_bench::resident_kib();
        st.ResumeTiming();
    }
    st.counters["resident_kib"] = static_cast<double>(resident);
    st.SetLabel(bench_projects::store_preset_name(preset));
}

BENCHMARK_CAPTURE(BM_ReadImportAndGenericWalk, M, StorePreset::M)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_SessionOpen, M, StorePreset::M)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_ReadImportAndGenericWalk, L, StorePreset::L)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK_CAPTURE(BM_SessionOpen, L, StorePreset::L)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
