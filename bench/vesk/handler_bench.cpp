// Handler paths: a recorded typing trace applied through the text handler inside one
// auto-commit transaction, rewriting an unchanged map, and range deletes of lists.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "editing_traces.hpp"
#include "ve_core/json/value.hpp"
#include "vesk/document/doc.hpp"
#include "vesk/document/handler/handler.hpp"

namespace vesk {
namespace {

using HandlerTraceEdit = bench::TraceEdit;
using HandlerTrace = bench::EditingTrace;

HandlerTrace load_trace(const char* name_part) { return bench::load_editing_trace(name_part); }

const HandlerTrace& trace(int which) {
    static const HandlerTrace paper = load_trace("paper");
    static const HandlerTrace blog = load_trace("blog");
    return which == 0 ? paper : blog;
}

// Arg 0: which trace (0 paper, 1 blog); arg 1: commit after every trace transaction.
void BM_trace_apply(benchmark::State& st) {
    const HandlerTrace& t = trace(static_cast<int>(st.range(0)));
    const bool commit_each = st.range(1) != 0;
    if (t.edits == 0) {
        st.SkipWithError("trace not found");
        return;
    }
    bool same = true;
    std::uint64_t allocs = 0;
    std::uint64_t holds = 0;
    for (auto _ : st) {
        st.PauseTiming();
        VeskDoc doc = VeskDoc::make();
        doc.start_auto_commit();
        auto h = Handler::new_attached(ContainerID::root(InternalString("text"), ContainerType::Text), doc.handle());
        TextHandler text = *h->as<TextHandler>();
        const std::uint64_t h0 = doc.inner().state->acquisitions();
        const std::uint64_t a0 = kestrova::bench::allocation_count();
        st.ResumeTiming();
        for (const auto& txn : t.txns) {
            for (const HandlerTraceEdit& e : txn) {
                if (e.del > 0) (void)text.delete_(e.pos, e.del);
                if (!e.ins.empty()) (void)text.insert(e.pos, e.ins);
            }
            if (commit_each) doc.commit();
        }
        doc.commit();
        st.PauseTiming();
        allocs = kestrova::bench::allocation_count() - a0;
        holds = doc.inner().state->acquisitions() - h0;
        auto s = text.to_string();
        same = s.has_value() && *s == t.end_content;
        st.ResumeTiming();
    }
    if (!same) st.SkipWithError("final text differs from endContent");
    st.counters["edits"] = static_cast<double>(t.edits);
    st.counters["ns_per_edit"] = benchmark::Counter(static_cast<double>(st.iterations() * t.edits),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.counters["allocs_per_edit"] = static_cast<double>(allocs) / static_cast<double>(t.edits);
    st.counters["state_holds_per_edit"] = static_cast<double>(holds) / static_cast<double>(t.edits);
}
BENCHMARK(BM_trace_apply)
    ->ArgNames({"blog", "commit_each"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// An attached root map of 2,000 child maps × keys rewritten with its current values.
void BM_unchanged_map_rewrite(benchmark::State& st) {
    const auto keys = static_cast<int>(st.range(0));
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    auto h = Handler::new_attached(ContainerID::root(InternalString("project"), ContainerType::Map), doc.handle());
    MapHandler root = *h->as<MapHandler>();
    std::vector<MapHandler> children;
    for (int c = 0; c < 2000; ++c) {
        auto child = root.insert_container("c" + std::to_string(c), MapHandler::new_detached_state().to_handler());
        MapHandler m = *child->as<MapHandler>();
        for (int k = 0; k < keys; ++k) (void)m.insert("k" + std::to_string(k), VeskValue(std::int64_t{k}));
        children.push_back(m);
    }
    doc.commit();
    std::vector<std::string> names;
    for (int k = 0; k < keys; ++k) names.push_back("k" + std::to_string(k));
    const Counter before = doc.oplog_vv().get(doc.peer_id());
    for (auto _ : st) {
        for (MapHandler& m : children) {
            for (int k = 0; k < keys; ++k) (void)m.insert(names[static_cast<std::size_t>(k)], VeskValue(std::int64_t{k}));
        }
        doc.commit();
    }
    st.counters["ops_recorded"] = static_cast<double>(doc.oplog_vv().get(doc.peer_id()) - before);
    st.counters["ns_per_key"] = benchmark::Counter(static_cast<double>(st.iterations()) * 2000.0 * keys,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_unchanged_map_rewrite)->Arg(4)->Arg(40)->Unit(benchmark::kMillisecond);

// Deleting 10^4 elements from the middle of a list of n. The state mutex counts its
// holds: one call takes it once for its checks, its ids and all of its ops.
void BM_list_range_delete(benchmark::State& st) {
    const auto n = static_cast<std::uint64_t>(st.range(0));
    constexpr std::uint64_t kDeleted = 10000;
    std::uint64_t holds = 0;
    // The document of the last turn is released while the clock is stopped: freeing a
    // list of n elements is not part of the delete.
    std::optional<VeskDoc> doc;
    std::optional<ListHandler> list;
    for (auto _ : st) {
        st.PauseTiming();
        list.reset();
        doc.reset();
        doc.emplace(VeskDoc::make());
        doc->start_auto_commit();
        auto h = Handler::new_attached(ContainerID::root(InternalString("l"), ContainerType::List), doc->handle());
        list.emplace(*h->as<ListHandler>());
        for (std::uint64_t k = 0; k < n; ++k) (void)list->insert(k, VeskValue(static_cast<std::int64_t>(k)));
        doc->commit();
        const std::uint64_t before = doc->inner().state->acquisitions();
        st.ResumeTiming();
        (void)list->delete_(n / 2, kDeleted);
        st.PauseTiming();
        holds = doc->inner().state->acquisitions() - before;
        doc->commit();
        st.ResumeTiming();
    }
    st.counters["state_holds_per_call"] = static_cast<double>(holds);
}
BENCHMARK(BM_list_range_delete)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Insert, delete, move, set and get at random user positions of a movable list of n
// elements. Kind 0 runs all five per iteration (the list keeps its length); kinds 1–4
// time one operation each, so a slow one cannot hide in the mix: 1 an insert and a
// delete (the length kept), 2 a move, 3 a set, 4 a get.
void BM_movable_list_ops(benchmark::State& st) {
    const auto n = static_cast<std::uint64_t>(st.range(0));
    const auto kind = st.range(1);
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    auto h = Handler::new_attached(ContainerID::root(InternalString("m"), ContainerType::MovableList), doc.handle());
    MovableListHandler list = *h->as<MovableListHandler>();
    for (std::uint64_t k = 0; k < n; ++k) (void)list.insert(k, VeskValue(static_cast<std::int64_t>(k)));
    doc.commit();
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&](std::uint64_t bound) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % bound;
    };
    std::uint64_t ops = 0;
    std::uint64_t committed_at = 0;
    std::int64_t value = 0;
    bool ok = true;
    for (auto _ : st) {
        if (kind == 0 || kind == 1) {
            ok = list.insert(next(n + 1), VeskValue(++value)).has_value() && ok;
            ++ops;
        }
        if (kind == 0 || kind == 2) {
            ok = list.mov(next(n), next(n)).has_value() && ok;
            ++ops;
        }
        if (kind == 0 || kind == 3) {
            ok = list.set(next(n), VeskValue(++value)).has_value() && ok;
            ++ops;
        }
        if (kind == 0 || kind == 4) {
            auto got = list.get(next(n));
            benchmark::DoNotOptimize(got);
            ++ops;
        }
        if (kind == 0 || kind == 1) {
            ok = list.delete_(next(n + 1), 1).has_value() && ok;
            ++ops;
        }
        // One commit per 1,280 operations, whatever the kind.
        if (ops - committed_at >= 1280) {
            doc.commit();
            committed_at = ops;
        }
    }
    doc.commit();
    if (!ok) st.SkipWithError("an operation failed");
    st.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(ops),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_movable_list_ops)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vesk
