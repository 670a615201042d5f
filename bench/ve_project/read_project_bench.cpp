// The reader on documents of the store presets M and L made by the whole-project
// writer: read_project on a document whose records are decoded already, beside the
// generic walk of the same document; project_from_vesk_bytes of the document's
// snapshot, beside importing the same bytes into a fresh document and walking it;
// and the project's JSON form read back, for the record.
#include <benchmark/benchmark.h>

#include "../ve_core/project_shapes.hpp"
#include "doc_walk.hpp"
#include "peak_memory.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "ve_project/vesk_codec/whole_writer.hpp"

namespace {

using namespace ve_project::vesk_codec;
using bench_projects::StorePreset;

// Holds one preset in three forms, built before any timing starts: the project, the document
// written from it and the document's snapshot bytes. Members initialise in declaration order and
// each initialiser reads the member before it, so project, doc and snapshot must keep this order.
struct Stored {
    ve_core::Project project;
    vesk::VeskDoc doc;
    vesk::ByteVec snapshot;

    explicit Stored(StorePreset preset)
        : project(bench_projects::build(bench_projects::store_shape(preset))),
          doc(*new_project_document(project)),
          snapshot(*doc.export_(vesk::ExportMode::snapshot())) {}
};

void BM_ReadProject(benchmark::State& st, StorePreset preset) {
    Stored s(preset);
    // A failure here also makes the timed loop below run zero times, so no figure is reported for
    // a document that can't be read.
    if (!read_project(s.doc)) st.SkipWithError("read failed");  // decodes every record once
    for (auto _ : st) {
        auto p = read_project(s.doc);
        benchmark::DoNotOptimize(p);
    }
    st.SetLabel(bench_projects::store_preset_name(preset));
}

void BM_GenericWalkDecoded(benchmark::State& st, StorePreset preset) {
    Stored s(preset);
    // The root is looked up once and walked once before the loop, so the timed walks meet records
    // in the same decoded state as the reads in BM_ReadProject.
    MapHandler root = *project_root(s.doc);
    (void)bench_doc::walk(root);
    for (auto _ : st) {
        auto counts = bench_doc::walk(root);
        benchmark::DoNotOptimize(counts);
    }
    st.SetLabel(bench_projects::store_preset_name(preset));
}

void BM_ProjectFromVeskBytes(benchmark::State& st, StorePreset preset) {
    Stored s(preset);
    std::size_t resident = 0;
    for (auto _ : st) {
        // Each iteration starts again from the raw bytes, so import and decoding are part of the
        // time, unlike in BM_ReadProject.
        auto p = ve_project::project_from_vesk_bytes(s.snapshot);
        if (!p) st.SkipWithError(p.error().message.c_str());
        // The memory reading is kept out of the time. It is taken while p is still alive, so it
        // includes the loaded project; the last iteration's value is the one reported.
        st.PauseTiming();
        resident = kestrova_bench::resident_kib();
        st.ResumeTiming();
        benchmark::DoNotOptimize(p);
    }
    st.counters["snapshot_bytes"] = static_cast<double>(s.snapshot.size());
    st.counters["resident_kib"] = static_cast<double>(resident);
    st.SetLabel(bench_projects::store_preset_name(preset));
}

void BM_ImportAndGenericWalk(benchmark::State& st, StorePreset preset) {
    Stored s(preset);
    std::size_t resident = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(bench_doc::import_and_walk(s.snapshot));
        // The walk's returned value is a temporary that is already gone here, whereas
        // BM_ProjectFromVeskBytes samples with its result still held.
        st.PauseTiming();
        resident = kestrova_bench::resident_kib();
        st.ResumeTiming();
    }
    st.counters["resident_kib"] = static_cast<double>(resident);
    st.SetLabel(bench_projects::store_preset_name(preset));
}

void BM_ProjectFromJson(benchmark::State& st, StorePreset preset) {
    Stored s(preset);
    const std::string json = *ve_core::write_project_json(s.project);
    // The parser takes bytes, so this views the string's own storage without copying; json must
    // stay alive and unchanged through the loop.
    const auto* data = reinterpret_cast<const std::uint8_t*>(json.data());
    for (auto _ : st) {
        auto p = ve_core::Project::from_json_bytes(std::span<const std::uint8_t>(data, json.size()));
        benchmark::DoNotOptimize(p);
    }
    st.counters["json_bytes"] = static_cast<double>(json.size());
    st.SetLabel(bench_projects::store_preset_name(preset));
}

// P serves as both the name suffix and the enumerator: STORE_READ_BENCHES(M) registers
// BM_ReadProject/M with StorePreset::M. The last line has no semicolon because the use supplies
// it.
#define STORE_READ_BENCHES(P)                                                                   \
    BENCHMARK_CAPTURE(BM_GenericWalkDecoded, P, StorePreset::P)->Unit(benchmark::kMillisecond);   \
    BENCHMARK_CAPTURE(BM_ReadProject, P, StorePreset::P)->Unit(benchmark::kMillisecond);          \
    BENCHMARK_CAPTURE(BM_ImportAndGenericWalk, P, StorePreset::P)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(BM_ProjectFromVeskBytes, P, StorePreset::P)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(BM_ProjectFromJson, P, StorePreset::P)->Unit(benchmark::kMillisecond)

STORE_READ_BENCHES(M);
STORE_READ_BENCHES(L);

}  // namespace
