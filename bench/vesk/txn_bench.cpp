// Transactions, commit and event delivery: the local typing path (the paper-typing
// trace recorded op by op, a commit every 100 edits), commits against histories of
// different sizes, and delivery of batches to 1, 10 and 100 subscribers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "editing_traces.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/utf8.hpp"
#include "vesk/document/doc.hpp"

namespace vesk {
namespace {

using Edit = bench::TraceEdit;
// Replays a recorded editing trace through local transactions, and measures commits and event
// delivery on their own. The trace runs go through type_trace, which builds a fresh document,
// feeds edits to apply in batches of up to 100 under the transaction lock and commits after each
// batch. BM_commit keeps one document and times just the commit, while BM_delivery uses no
// document and drives an EventObserver directly. Allocation figures are differences between two
// readings of a running counter, so where the readings stand decides what is counted.
const std::vector<Edit>& paper_edits() { return bench::paper_trace(); }

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per code
// point in valid UTF-8: "aé" is 61 C3 A9, where A9 is passed over, so the result is 2.
std::uint32_t scalars(const std::string& s) {
    std::uint32_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// Records one edit as the text handler will: a delete and/or an insert, each with its
// hint, into the open transaction.
void apply(DocInner& d, Transaction& txn, ContainerIdx text, const Edit& e) {
    // The delete goes first because both halves use e.pos: replacing two characters at 5 removes
    // them, then inserts at 5. The other order would delete the new text.
    if (e.del > 0) {
        const DeleteSpan span{static_cast<std::int64_t>(e.pos), static_cast<std::int64_t>(e.del)};
        auto r = txn_apply_local_op(txn, text, RawOpContent(OpContent(ListOp::Delete{DeleteSpanWithId{ID{txn.peer, 0}, span}})),
                                    OpHint(OpHint::TextDelete{span, e.del}), d);
        // A refused edit ends the run, so no timing is reported for a trace that was only partly
        // applied.
        if (!r.has_value()) throw std::runtime_error(r.error().display());
    }
    if (!e.ins.empty()) {
        // The hint gets its length in code points, not bytes, so e.ins.size() would be too large
        // for non-ASCII text.
        const std::uint32_t n = scalars(e.ins);
        auto r = txn_apply_local_op(txn, text, RawOpContent(RawTextInsert{e.ins, e.pos}),
                                    OpHint(OpHint::TextInsert{{}, e.pos, n, n}), d);
        if (!r.has_value()) throw std::runtime_error(r.error().display());
    }
}

struct TypingRun {
    // Mean allocations per edit while recording; what the commits themselves allocate is left out.
    double allocs_between_commits = 0;
    bool same = false;
};

TypingRun type_trace(std::size_t count, bool subscriber, const std::string* expect) {
    const auto& edits = paper_edits();
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    std::uint64_t events = 0;
    // Declared after events, so it is destroyed first: the callback holds a reference to events.
    Subscription sub;
    if (subscriber) sub = doc.subscribe_root([&](const SubscriberEvent& e) { events += e.events.size(); });
    DocInner& d = doc.inner();
    const ContainerIdx text = *d.arena->id_to_idx(ContainerID::root(InternalString("text"), ContainerType::Text));
    std::uint64_t allocs = 0;
    for (std::size_t i = 0; i < count;) {
        // The last batch may be short: a count of 250 gives batches ending at 100, 200 and 250.
        const std::size_t end = std::min(count, i + 100);
        const std::uint64_t before = kestrova::bench::allocation_count();
        {
            // The lock is held for a whole batch and its guard ends with this block, before
            // doc.commit() runs.
            auto slot = d.txn->lock();
            // Fetched anew for each batch, since a commit lies between two batches and a reference
            // kept from before it could be stale.
            Transaction& txn = **slot;
            for (; i < end; ++i) apply(d, txn, text, edits[i]);
        }
        allocs += kestrova::bench::allocation_count() - before;
        doc.commit();
    }
    TypingRun run;
    // count must not be zero here; the callers pass a non-empty trace or a fixed prefix length.
    run.allocs_between_commits = static_cast<double>(allocs) / static_cast<double>(count);
    if (expect != nullptr) {
        auto state = d.state->lock();
        auto v = state->store().get_value(text);
        run.same = v.has_value() && v->has_value() && **v == VeskValue::string(*expect);
    }
    benchmark::DoNotOptimize(events);
    return run;
}

void BM_txn_paper_trace(benchmark::State& st) {
    const auto& edits = paper_edits();
    if (edits.empty()) {
        st.SkipWithError("paper trace not found");
        return;
    }
    const bool subscriber = st.range(0) != 0;
    TypingRun run;
    // Each iteration times the whole run, including making and destroying the document, and run
    // keeps the figures of the last one.
    for (auto _ : st) run = type_trace(edits.size(), subscriber, nullptr);
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * edits.size()));
    st.counters["edits"] = static_cast<double>(edits.size());
    st.counters["allocs_per_edit"] = run.allocs_between_commits;
    // Rate and invert together give elapsed seconds per edit: 2 s over 1,000,000 edits is 2e-6,
    // which the console prints with an SI suffix.
    st.counters["ns_per_edit"] = benchmark::Counter(static_cast<double>(st.iterations() * edits.size()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_txn_paper_trace)->ArgName("subscriber")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_txn_paper_prefix(benchmark::State& st) {
    const auto& edits = paper_edits();
    const auto n = static_cast<std::size_t>(st.range(0));
    // type_trace indexes the trace without a bounds check, so a trace shorter than the prefix has
    // to be turned away here.
    if (edits.size() < n) {
        st.SkipWithError("paper trace not found");
        return;
    }
    for (auto _ : st) type_trace(n, false, nullptr);
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * n));
    st.counters["ns_per_edit"] = benchmark::Counter(static_cast<double>(st.iterations() * n),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_txn_paper_prefix)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// --- commit cost against history size ---

void BM_commit(benchmark::State& st) {
    const auto history = static_cast<int>(st.range(0));
    const auto ops = static_cast<int>(st.range(1));
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    DocInner& d = doc.inner();
    const ContainerIdx m = *d.arena->id_to_idx(ContainerID::root(InternalString("m"), ContainerType::Map));
    // Records one map write without committing it. Keys repeat after 64 values (i = 70 writes key
    // "6"), so the map stays small while the history grows. The lock is released on return, before
    // any commit.
    auto set = [&](int i) {
        auto slot = d.txn->lock();
        const InternalString key(std::to_string(i % 64));
        auto r = txn_apply_local_op(**slot, m, RawOpContent(OpContent(MapKeySet{key, VeskValue(i)})),
                                    OpHint(OpHint::MapSet{VeskValue(i), key}), d);
        if (!r.has_value()) throw std::runtime_error(r.error().display());
    };
    // One commit per write, so the history argument is a number of commits as well as of writes.
    for (int i = 0; i < history; ++i) {
        set(i);
        doc.commit();
    }
    int k = 0;
    for (auto _ : st) {
        // Recording the writes is kept off the clock, so only doc.commit() is timed. The history
        // still grows by ops writes each iteration, which makes the argument a starting size.
        st.PauseTiming();
        // k runs on across iterations. With 100 ops, 36 of the 64 keys are written twice within
        // one transaction.
        for (int i = 0; i < ops; ++i) set(k++);
        st.ResumeTiming();
        doc.commit();
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()));
    st.counters["history"] = history;
    st.counters["ops"] = ops;
}
BENCHMARK(BM_commit)->ArgNames({"history", "ops"})->ArgsProduct({{1000, 100000}, {1, 10, 100}})->Unit(benchmark::kMicrosecond);

// --- delivery ---

void BM_delivery(benchmark::State& st) {
    const auto subscribers = static_cast<int>(st.range(0));
    auto arena = std::make_shared<DocArena>();
    const ContainerIdx c = *arena->id_to_idx(ContainerID::root(InternalString("c"), ContainerType::Counter));
    const ContainerID id = *arena->idx_to_id(c);
    EventObserver observer(arena);
    std::vector<Subscription> subs;
    std::uint64_t seen = 0;
    for (int i = 0; i < subscribers; ++i) {
        subs.push_back(observer.subscribe(SubscriptionKey::root(), [&](const SubscriberEvent& e) { seen += e.events.size(); }));
    }
    // One iteration covers this many batches, so the totals below are divided by iterations times
    // kBatches.
    constexpr int kBatches = 100000;
    std::uint64_t allocs = 0;
    std::uint64_t event_allocs = 0;
    for (auto _ : st) {
        for (int i = 0; i < kBatches; ++i) {
            // Three readings split the work: a0 to a1 is building the event, a1 to a2 is emit
            // alone.
            std::uint64_t a0 = kestrova::bench::allocation_count();
            DocEvent e;
            e.containers.push_back(ContainerEvent{id, c, EventDiff::counter(1), {}, false});
            std::uint64_t a1 = kestrova::bench::allocation_count();
            // The event is moved away, so the loop builds a new one for each batch, and that
            // building is part of the measured time.
            observer.emit(std::move(e));
            std::uint64_t a2 = kestrova::bench::allocation_count();
            event_allocs += a1 - a0;
            allocs += a2 - a1;
        }
    }
    benchmark::DoNotOptimize(seen);
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * kBatches));
    st.counters["subscribers"] = subscribers;
    // Counted per emitted batch over all its subscribers together, not per subscriber, and without
    // the allocations made to build the event.
    st.counters["allocs_per_delivery"] = static_cast<double>(allocs) / static_cast<double>(st.iterations() * kBatches);
    st.counters["ns_per_batch"] = benchmark::Counter(static_cast<double>(st.iterations() * kBatches),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_delivery)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk
