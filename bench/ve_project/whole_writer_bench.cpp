// The whole-project writer for the store presets M and L, beside the generic writer
// that builds the same containers and values through the handlers; and a
// 10,000-value list written as one run against 10,000 single inserts.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "../ve_core/project_shapes.hpp"
#include "doc_walk.hpp"
#include "ve_project/vesk_codec/whole_writer.hpp"

namespace {

using namespace ve_project::vesk_codec;
using bench_projects::StorePreset;

// The project is built once before the loop, so a pass times just new_project_document. The
// counters describe the last document written, and each pass writes from the same p.
void BM_NewProjectDocument(benchmark::State& st, StorePreset preset) {
    const ve_core::Project p = bench_projects::build(bench_projects::store_shape(preset));
    std::int64_t ops = 0;
    bench_doc::WalkCounts counts;
    for (auto _ : st) {
        auto doc = new_project_document(p);
        if (!doc) st.SkipWithError(doc.error().message.c_str());
        // Counting and freeing run with the clock stopped. The inner block ends the document's
        // life before ResumeTiming, since a document that lived to the end of the loop body would
        // be freed on the clock.
        st.PauseTiming();
        {
            vesk::VeskDoc released = std::move(*doc);  // freed outside the timed part
            ops = bench_doc::operations(released);
            counts = bench_doc::walk(*project_root(released));
        }
        st.ResumeTiming();
    }
    st.counters["ops"] = static_cast<double>(ops);
    st.counters["containers"] = static_cast<double>(counts.containers);
    st.counters["values"] = static_cast<double>(counts.values);
    st.SetLabel(bench_projects::store_preset_name(preset));
}

// The tree is captured from a document that new_project_document made, so both benchmarks write
// the same containers and values for a preset. The capture happens once, before the loop, which
// leaves write_generic as the timed work.
void BM_GenericWriter(benchmark::State& st, StorePreset preset) {
    const ve_core::Project p = bench_projects::build(bench_projects::store_shape(preset));
    auto source = new_project_document(p);
    if (!source) st.SkipWithError("source failed");
    const bench_doc::Node tree = bench_doc::capture(*project_root(*source));
    std::int64_t ops = 0;
    for (auto _ : st) {
        std::optional<vesk::VeskDoc> doc = bench_doc::write_generic(tree);
        st.PauseTiming();
        ops = bench_doc::operations(*doc);
        // Destroys the document while the timer is paused; otherwise its destructor would run at
        // the end of the loop body, after ResumeTiming.
        doc.reset();
        st.ResumeTiming();
    }
    st.counters["ops"] = static_cast<double>(ops);
    st.SetLabel(bench_projects::store_preset_name(preset));
}

BENCHMARK_CAPTURE(BM_NewProjectDocument, M, StorePreset::M)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenericWriter, M, StorePreset::M)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NewProjectDocument, L, StorePreset::L)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenericWriter, L, StorePreset::L)->Unit(benchmark::kMillisecond);

constexpr int kValues = 10'000;

VeskValueList values() {
    VeskValueList out;
    // Halves are exact in a double: the list runs 0, 0.5, 1.0 up to 4999.5.
    for (int i = 0; i < kValues; ++i) out.emplace_back(i * 0.5);
    return out;
}

// A new document with an empty list under the root.
struct EmptyList {
    // Must stay above list: members are initialised in declaration order, and make reads doc.
    vesk::VeskDoc doc = vesk::doc_api::new_doc();
    ListHandler list = make(doc);
    static ListHandler make(const vesk::VeskDoc& doc) {
        MapHandler root = *project_root(doc);
        return *insert_sub_list(root, "waveform");
    }
};

void BM_ValueListOneRun(benchmark::State& st) {
    const VeskValueList v = values();
    for (auto _ : st) {
        st.PauseTiming();
        EmptyList target;
        // The insert consumes its list by move, so each pass needs its own copy of v, taken while
        // the clock is stopped.
        VeskValueList run = v;
        st.ResumeTiming();
        ListHandler& list = target.list;
        if (!list_insert_values(list, 0, std::move(run))) st.SkipWithError("insert failed");
        target.doc.commit();
    }
    // Rate with invert gives seconds per value: 10 passes are 100,000 values, and if they take
    // 0.01 s the counter is 1e-7, shown as 100n.
    st.counters["ns_per_value"] = benchmark::Counter(static_cast<double>(st.iterations()) * kValues,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ValueListOneRun)->Unit(benchmark::kMillisecond);

void BM_ValueListSingleInserts(benchmark::State& st) {
    const VeskValueList v = values();
    for (auto _ : st) {
        st.PauseTiming();
        EmptyList target;
        st.ResumeTiming();
        ListHandler& list = target.list;
        for (int i = 0; i < kValues; ++i) {
            // Index i equals the list's length at that moment, so every insert lands at the end.
            if (!list_insert_value(list, static_cast<std::uint64_t>(i), v[static_cast<std::size_t>(i)])) {
                st.SkipWithError("insert failed");
            }
        }
        // One commit closes all the inserts, as in the single-run benchmark, so the two differ in
        // how the values go in.
        target.doc.commit();
    }
    st.counters["ns_per_value"] = benchmark::Counter(static_cast<double>(st.iterations()) * kValues,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ValueListSingleInserts)->Unit(benchmark::kMillisecond);

}  // namespace
