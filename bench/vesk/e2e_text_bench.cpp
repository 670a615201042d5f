// End to end on the recorded text traces: apply every patch through the text handler,
// save the document as a snapshot, load it into a fresh document and read the text;
// also updates export and import. Arg 0 picks the trace (0 paper, 1 blog), arg 1
// commits after every trace transaction.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>

#include "editing_traces.hpp"
#include "fixed_peer.hpp"
#include "snapshot_fields.hpp"
#include "vesk/document/doc.hpp"
#include "vesk/document/handler/handler.hpp"
#include "vesk/document/handler/text.hpp"
#include "vesk/history/encoding/snapshot_body.hpp"
#include "vesk/history/kv/mem_store.hpp"

namespace vesk {
namespace {

// Replays recorded editing sessions on whole documents and, where the text is read back, checks it
// against the text the trace ends with. Both traces are read on the first call of trace() and kept
// for the life of the process. apply() turns a trace into a document and applied() keeps such
// documents, from which the save, load and update benchmarks take their input. Each benchmark must
// ask missing() first, because a trace that was not found is empty and would give numbers for no
// work. The level benchmarks rewrite the tables of an exported snapshot.
const bench::EditingTrace& trace(int which) {
    static const bench::EditingTrace paper = bench::load_editing_trace("paper");
    static const bench::EditingTrace blog = bench::load_editing_trace("blog");
    return which == 0 ? paper : blog;
}

TextHandler text_of(VeskDoc& doc) {
    auto h = Handler::new_attached(ContainerID::root(InternalString("text"), ContainerType::Text), doc.handle());
    return *h->as<TextHandler>();
}

// Replays the trace as the fixed peer. Without commit_each the whole trace ends up in a single
// commit; with it each trace transaction gets its own.
VeskDoc apply(const bench::EditingTrace& t, bool commit_each) {
    VeskDoc doc = bench::fixed_peer_doc();
    doc.start_auto_commit();
    TextHandler text = text_of(doc);
    for (const auto& txn : t.txns) {
        for (const bench::TraceEdit& e : txn) {
            // The delete goes first, as both use the same position: pos 5, del 2, ins "abc"
            // removes two elements at 5 and then puts abc at 5.
            if (e.del > 0) (void)text.delete_(e.pos, e.del);
            if (!e.ins.empty()) (void)text.insert(e.pos, e.ins);
        }
        if (commit_each) doc.commit();
    }
    doc.commit();
    return doc;
}

// The applied document of a trace, built once per (trace, commit mode).
VeskDoc& applied(int which, bool commit_each) {
    // The references handed out stay valid, as a std::map does not move its entries. The documents
    // are shared between benchmarks, so a caller that needs to edit must work on a copy, as the
    // save benchmark does.
    static std::map<std::pair<int, bool>, VeskDoc> docs;
    auto it = docs.find({which, commit_each});
    if (it == docs.end()) it = docs.emplace(std::make_pair(which, commit_each), apply(trace(which), commit_each)).first;
    return it->second;
}

// Returns true when the caller must stop at once. Asking also reads the traces, so their loading
// falls before the timed loop.
bool missing(benchmark::State& st, int which) {
    if (trace(which).edits != 0) return false;
    st.SkipWithError("trace not found");
    return true;
}

void BM_e2e_apply(benchmark::State& st) {
    const int which = static_cast<int>(st.range(0));
    if (missing(st, which)) return;
    bool same = true;
    for (auto _ : st) {
        VeskDoc doc = apply(trace(which), st.range(1) != 0);
        st.PauseTiming();
        same = same && *text_of(doc).to_string() == trace(which).end_content;
        st.ResumeTiming();
    }
    // 1 only if every round ended in the right text; one mismatch makes it 0.
    st.counters["matches_end"] = same ? 1 : 0;
}

void BM_e2e_save(benchmark::State& st) {
    const int which = static_cast<int>(st.range(0));
    if (missing(st, which)) return;
    VeskDoc& doc = applied(which, st.range(1) != 0);
    ByteVec bytes;
    for (auto _ : st) {
        // A fresh copy each round so the save is not served from reused blocks.
        st.PauseTiming();
        VeskDoc copy = bench::fixed_peer_doc();
        (void)copy.import(*doc.export_(ExportMode::snapshot()));
        TextHandler t = text_of(copy);
        (void)t.insert(0, "x");
        copy.commit();
        st.ResumeTiming();
        bytes = *copy.export_(ExportMode::snapshot());
    }
    // The size is taken from the shared document, not from bytes, which belongs to a copy.
    bench::report_snapshot_bytes(st, *doc.export_(ExportMode::snapshot()));
}

// The first save of a freshly applied trace: every block is new and compressed.
void BM_e2e_first_save(benchmark::State& st) {
    const int which = static_cast<int>(st.range(0));
    if (missing(st, which)) return;
    std::size_t bytes = 0;
    for (auto _ : st) {
        st.PauseTiming();
        // Applied anew each round, off the clock, because a document that has been saved before
        // could reuse its blocks.
        VeskDoc doc = apply(trace(which), st.range(1) != 0);
        st.ResumeTiming();
        bytes = doc.export_(ExportMode::snapshot())->size();
    }
    st.counters["bytes"] = static_cast<double>(bytes);
}

// Loads `bytes` once per iteration and reads the text back; reports whether
// every load gave the trace's final text.
void load_and_read(benchmark::State& st, int which, const ByteVec& bytes) {
    bool same = true;
    for (auto _ : st) {
        VeskDoc doc = VeskDoc::make();
        (void)doc.import(bytes);
        std::string s = *text_of(doc).to_string();
        benchmark::DoNotOptimize(s);
        st.PauseTiming();
        same = same && s == trace(which).end_content;
        st.ResumeTiming();
    }
    st.counters["matches_end"] = same ? 1 : 0;
}

void BM_e2e_load(benchmark::State& st) {
    const int which = static_cast<int>(st.range(0));
    if (missing(st, which)) return;
    const ByteVec bytes = *applied(which, st.range(1) != 0).export_(ExportMode::snapshot());
    load_and_read(st, which, bytes);
}

void BM_e2e_updates_export(benchmark::State& st) {
    const int which = static_cast<int>(st.range(0));
    if (missing(st, which)) return;
    VeskDoc& doc = applied(which, false);
    ByteVec bytes;
    for (auto _ : st) bytes = *doc.export_(ExportMode::all_updates());
    st.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_e2e_updates_import(benchmark::State& st) {
    const int which = static_cast<int>(st.range(0));
    if (missing(st, which)) return;
    const ByteVec bytes = *applied(which, false).export_(ExportMode::all_updates());
    bool same = true;
    for (auto _ : st) {
        VeskDoc doc = VeskDoc::make();
        (void)doc.import(bytes);
        std::string s = *text_of(doc).to_string();
        st.PauseTiming();
        same = same && s == trace(which).end_content;
        st.ResumeTiming();
    }
    st.counters["matches_end"] = same ? 1 : 0;
}

// Both tables of a trace's snapshot written again at one LZ4 level, as a first save
// at that level writes them (the document's own level is fixed at build time).
SharedBytes table_at_level(const SharedBytes& table, int level) {
    MemKvStore source(4096, CompressionType::LZ4, false);
    (void)source.import_all(table);
    // A second store is filled entry by entry, so its blocks are built from the entries and not
    // taken over from the imported table.
    MemKvStore out(4096, CompressionType::LZ4, false);
    // Set before the first entry goes in, so no block can be written at another level.
    out.set_compression_level(level);
    auto scan = source.scan(Bound::unbounded(), Bound::unbounded());
    while (true) {
        auto e = (*scan)->next();
        // Two layers: the outer one says whether the read worked, the inner one is empty at the
        // end of the table. Either ends the loop.
        if (!e.has_value() || !e->has_value()) break;
        out.set((*e)->first.span(), (*e)->second);
    }
    return *out.export_all();
}

ByteVec snapshot_at_level(const ByteVec& blob, int level) {
    // The sections begin after the 22 bytes of header; a new header is written for the changed
    // sections below.
    auto sections = *read_snapshot_sections(SharedBytes::copy_of(ByteSpan(blob).subspan(22)));
    sections.oplog_bytes = table_at_level(sections.oplog_bytes, level);
    sections.state_bytes = table_at_level(*sections.state_bytes, level);
    ByteVec out;
    // The order matters: the header is begun first, the sections are appended to the same buffer,
    // and the seal comes once the body is complete.
    begin_header(out, EncodeMode::FastSnapshot);
    (void)write_snapshot_sections(sections, out);
    seal_header(out);
    return out;
}

// Arg 1: the LZ4 level (0 = the fast level).
void BM_e2e_level_save(benchmark::State& st) {
    const int which = static_cast<int>(st.range(0));
    if (missing(st, which)) return;
    const ByteVec blob = *applied(which, false).export_(ExportMode::snapshot());
    ByteVec bytes;
    // The measured work is more than compression: splitting the snapshot, reading both tables,
    // writing them again and sealing the result are all in it.
    for (auto _ : st) bytes = snapshot_at_level(blob, static_cast<int>(st.range(1)));
    auto sections = *read_snapshot_sections(SharedBytes::copy_of(ByteSpan(bytes).subspan(22)));
    st.counters["bytes"] = static_cast<double>(bytes.size());
    st.counters["history_bytes"] = static_cast<double>(sections.oplog_bytes.size());
    st.counters["state_bytes"] = static_cast<double>(sections.state_bytes->size());
}

void BM_e2e_level_load(benchmark::State& st) {
    const int which = static_cast<int>(st.range(0));
    if (missing(st, which)) return;
    const ByteVec bytes =
        snapshot_at_level(*applied(which, false).export_(ExportMode::snapshot()), static_cast<int>(st.range(1)));
    load_and_read(st, which, bytes);
}

BENCHMARK(BM_e2e_apply)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_e2e_save)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);
// A fixed count, since every round also replays the whole trace off the clock.
BENCHMARK(BM_e2e_first_save)->Args({0, 0})->Args({1, 0})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_e2e_load)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_e2e_level_save)
    ->ArgsProduct({{0, 1}, {0, 3, 9, 12}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_e2e_level_load)->ArgsProduct({{0, 1}, {0, 3, 9, 12}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_e2e_updates_export)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_e2e_updates_import)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk
