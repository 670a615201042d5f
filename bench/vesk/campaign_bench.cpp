// Collaborations built from the recorded typing traces: two peers typing the paper
// trace at once and merging (twin typing), the paper trace dealt to three peers in
// turns of 100 transactions (rotating authors), and the blog trace's author relaying
// batches of 100 transactions to two readers, shuffled within windows of 5 and sent
// twice (delayed relay), and a trace dealt to three peers typing at once (concurrent
// authors). Each run checks the texts it ends with.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "allocation_counter.hpp"
#include "peak_memory.hpp"
#include "trace_workloads.hpp"
#include "vesk/history/encoding/snapshot_body.hpp"

namespace vesk {
namespace {

using namespace vesk::workloads;
using Clock = std::chrono::steady_clock;

const Trace& paper() {
    static const Trace t = load_trace(trace_dir(KESTROVA_BENCH_DATA_DIR), "paper");
    return t;
}

const Trace& blog() {
    static const Trace t = load_trace(trace_dir(KESTROVA_BENCH_DATA_DIR), "blog");
    return t;
}

bool missing(benchmark::State& st, const Trace& t) {
    if (!t.txns.empty()) return false;
    st.SkipWithError("trace not found");
    return true;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::size_t snapshot_size(VeskDoc& doc) {
    auto b = doc.export_(ExportMode::snapshot());
    return b.has_value() ? b->size() : 0;
}

// The time is the merge import alone: the first peer, having typed the trace, imports
// the second peer's updates blob. Reported beside it: one peer's typing of the trace
// in the same iteration (the work of BM_trace_apply), their ratio, and the merged
// snapshot's size against twice a single peer's.
void BM_campaign_twin_typing(benchmark::State& st) {
    const Trace& t = paper();
    if (missing(st, t)) return;
    bool same = true;
    double import_s = 0, typing_s = 0;
    std::size_t single = 0, merged = 0;
    std::uint64_t allocs = 0;
    for (auto _ : st) {
        st.PauseTiming();
        const auto t0 = Clock::now();
        std::optional<VeskDoc> a = type_alone(t, Entropy::system());
        typing_s += seconds_since(t0);
        std::optional<VeskDoc> b = type_alone(t, Entropy::system());
        const ByteVec from_b = *b->export_(ExportMode::all_updates());
        single = snapshot_size(*a);
        const std::uint64_t a0 = kestrova::bench::allocation_count();
        const auto t1 = Clock::now();
        st.ResumeTiming();
        auto r = a->import(from_b);
        st.PauseTiming();
        import_s += seconds_since(t1);
        allocs = kestrova::bench::allocation_count() - a0;
        (void)b->import(*a->export_(ExportMode::all_updates()));
        const std::string text = text_string(*a);
        same = same && r.has_value() && ve_core::utf8::scalar_count(text) == 2 * ve_core::utf8::scalar_count(t.end_content) &&
               text == text_string(*b);
        merged = snapshot_size(*a);
        st.ResumeTiming();
    }
    if (!same) st.SkipWithError("the twins' texts differ or lack a copy");
    const double n = static_cast<double>(st.iterations());
    st.counters["typing_ms"] = 1e3 * typing_s / n;
    st.counters["import_ms"] = 1e3 * import_s / n;
    st.counters["import_vs_typing"] = import_s / typing_s;
    st.counters["import_allocs"] = static_cast<double>(allocs);
    st.counters["single_bytes"] = static_cast<double>(single);
    st.counters["merged_bytes"] = static_cast<double>(merged);
    st.counters["merged_vs_2x_single"] = static_cast<double>(merged) / (2.0 * static_cast<double>(single));
}

// The whole rotation, every peer's typing and syncing. Reported: the snapshot's size
// against a single peer's that typed the trace with the same commits (one per 100
// transactions), and the trace edits per second.
void BM_campaign_rotating_authors(benchmark::State& st) {
    const Trace& t = paper();
    if (missing(st, t)) return;
    static const std::size_t single = [&] {
        std::optional<VeskDoc> alone = type_alone(t, Entropy::system(), 100);
        return alone.has_value() ? snapshot_size(*alone) : 0;
    }();
    bool same = true;
    std::size_t rotated = 0, imports = 0;
    for (auto _ : st) {
        std::vector<VeskDoc> docs;
        for (int i = 0; i < 3; ++i) docs.push_back(new_peer(Entropy::system()));
        const RotationReport r = rotate_authors(t, docs, 100, 7);
        st.PauseTiming();
        same = same && r.edits_accepted && r.imports_accepted;
        for (VeskDoc& d : docs) same = same && text_string(d) == t.end_content;
        rotated = snapshot_size(docs[0]);
        imports = r.imports;
        st.ResumeTiming();
    }
    if (!same) st.SkipWithError("a peer does not end with endContent");
    st.counters["edits_per_s"] =
        benchmark::Counter(static_cast<double>(st.iterations() * t.edits), benchmark::Counter::kIsRate);
    st.counters["imports"] = static_cast<double>(imports);
    st.counters["single_bytes"] = static_cast<double>(single);
    st.counters["rotated_bytes"] = static_cast<double>(rotated);
    st.counters["rotated_vs_single"] = static_cast<double>(rotated) / static_cast<double>(single);
    st.counters["rss_kib"] = static_cast<double>(kestrova_bench::resident_kib());
}

// The author types the trace and sends its batches; two readers take them late, out
// of order and twice. The time covers all three; reported beside it: the readers'
// edits per second (trace edits each applied, over their import time) and the
// largest set of batches a reader held that were waiting for an earlier one.
void BM_campaign_delayed_relay(benchmark::State& st) {
    const Trace& t = blog();
    if (missing(st, t)) return;
    bool same = true;
    double reading_s = 0;
    std::size_t pending_batches = 0, pending_edits = 0, batches = 0;
    std::mt19937 rng(5);
    for (auto _ : st) {
        VeskDoc author = new_peer(Entropy::system());
        const Batches b = type_in_batches(t, author, 100);
        batches = b.blobs.size();
        for (int k = 0; k < 2; ++k) {
            VeskDoc reader = new_peer(Entropy::system());
            st.PauseTiming();
            const std::vector<std::size_t> order = relay_order(b.blobs.size(), 5, rng);
            st.ResumeTiming();
            const auto t0 = Clock::now();
            const RelayReport r = relay_to(reader, b, order);
            reading_s += seconds_since(t0);
            st.PauseTiming();
            same = same && b.edits_accepted && r.imports_accepted && text_string(reader) == t.end_content;
            pending_batches = std::max(pending_batches, r.largest_pending_batches);
            pending_edits = std::max(pending_edits, r.largest_pending_edits);
            st.ResumeTiming();
        }
    }
    if (!same) st.SkipWithError("a reader does not end with endContent");
    st.counters["edits_per_s"] =
        benchmark::Counter(static_cast<double>(st.iterations() * t.edits), benchmark::Counter::kIsRate);
    st.counters["reader_edits_per_s"] =
        static_cast<double>(2 * st.iterations() * t.edits) / reading_s;
    st.counters["batches"] = static_cast<double>(batches);
    st.counters["largest_pending_batches"] = static_cast<double>(pending_batches);
    st.counters["largest_pending_edits"] = static_cast<double>(pending_edits);
}

// A trace dealt to three peers one transaction each in turn, every peer typing at
// once into its own copy and all of them exchanging updates every three rounds (arg 0
// the paper trace, 1 the blog trace). The time covers typing, exporting and importing;
// all three must end with the same text.
void BM_campaign_concurrent_authors(benchmark::State& st) {
    const Trace& t = st.range(0) == 0 ? paper() : blog();
    if (missing(st, t)) return;
    bool same = true;
    std::size_t imports = 0, bytes = 0, length = 0;
    for (auto _ : st) {
        std::vector<VeskDoc> docs;
        for (int i = 0; i < 3; ++i) docs.push_back(new_peer(Entropy::system()));
        const ConcurrentReport r = concurrent_authors(t, docs, 3);
        st.PauseTiming();
        const std::string text = text_string(docs[0]);
        same = same && r.edits_accepted && r.imports_accepted && !text.empty();
        for (VeskDoc& d : docs) same = same && text_string(d) == text;
        imports = r.imports;
        bytes = snapshot_size(docs[0]);
        length = ve_core::utf8::scalar_count(text);
        st.ResumeTiming();
    }
    if (!same) st.SkipWithError("the peers end with different texts");
    st.counters["edits_per_s"] =
        benchmark::Counter(static_cast<double>(st.iterations() * t.edits), benchmark::Counter::kIsRate);
    st.counters["imports"] = static_cast<double>(imports);
    st.counters["snapshot_bytes"] = static_cast<double>(bytes);
    st.counters["text_scalars"] = static_cast<double>(length);
}

BENCHMARK(BM_campaign_twin_typing)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_campaign_rotating_authors)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_campaign_delayed_relay)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_campaign_concurrent_authors)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk
