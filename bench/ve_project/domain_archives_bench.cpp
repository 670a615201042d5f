// The domain split and the six archives of a commit for the store presets M and
// L, beside the project JSON writer of the same project (the archives hold a
// subset of its fields in fixed-size records, so they should cost no more).
#include <benchmark/benchmark.h>

#include "../ve_core/project_shapes.hpp"
#include "ve_project/version/domain_objects.hpp"

namespace {

using bench_projects::StorePreset;

void BM_DomainArchives(benchmark::State& st, StorePreset preset) {
    const ve_core::Project p = bench_projects::build(bench_projects::store_shape(preset));
    std::size_t bytes = 0;
    for (auto _ : st) {
        auto archives = ve_project::build_domain_archives(ve_project::split_project_domains(p));
        if (!archives) {
            st.SkipWithError(archives.error().text().c_str());
            break;
        }
        bytes = 0;
        for (const auto& a : *archives) bytes += a.size();
        benchmark::DoNotOptimize(archives);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes));
    st.counters["archive_bytes"] = static_cast<double>(bytes);
    st.SetLabel(bench_projects::store_preset_name(preset));
}

void BM_ProjectJsonBesideArchives(benchmark::State& st, StorePreset preset) {
    const ve_core::Project p = bench_projects::build(bench_projects::store_shape(preset));
    std::size_t bytes = 0;
    for (auto _ : st) {
        auto json = ve_core::write_project_json(p);
        if (!json) {
            st.SkipWithError("json writer failed");
            break;
        }
        bytes = json->size();
        benchmark::DoNotOptimize(json);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes));
    st.SetLabel(bench_projects::store_preset_name(preset));
}

BENCHMARK_CAPTURE(BM_DomainArchives, M, StorePreset::M)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProjectJsonBesideArchives, M, StorePreset::M)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DomainArchives, L, StorePreset::L)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProjectJsonBesideArchives, L, StorePreset::L)->Unit(benchmark::kMillisecond);

}  // namespace
