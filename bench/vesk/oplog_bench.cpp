// The op log: one peer typing a recorded trace through the local-op path, version
// queries on a long multi-peer history, importing changes in several delivery orders
// with and without the rollback guard, and opening a stored history.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "editing_traces.hpp"
#include "ve_core/json/value.hpp"
#include "vesk/history/oplog/oplog.hpp"

namespace {

using namespace vesk;

constexpr PeerID kPeer = 42;

// Atoms per edit of the paper-typing trace: deleted plus inserted characters.
const std::vector<std::uint32_t>& edit_lengths() {
    static const std::vector<std::uint32_t> lens = [] {
        std::vector<std::uint32_t> out;
        std::error_code ec;
        // With the error code, a missing directory gives an empty range instead of an exception.
        // The list then stays empty, and local_typing reports the trace as not found.
        for (const auto& entry : std::filesystem::directory_iterator(bench::editing_trace_dir(), ec)) {
            if (entry.path().filename().string().find("paper") == std::string::npos) continue;
            auto doc = ve_core::json::parse_value(bench::gunzip_file(entry.path()));
            // Leaves the loop with an empty list rather than trying another file: only the first
            // file with a matching name is used.
            if (!doc.has_value()) break;
            const ve_core::json::Value* txns = doc->find("txns");
            if (txns == nullptr) break;
            for (const auto& txn : txns->as_array()) {
                const ve_core::json::Value* patches = txn.find("patches");
                if (patches == nullptr) continue;
                for (const auto& p : patches->as_array()) {
                    const auto& a = p.as_array();
                    // A patch holds the number of deleted characters in its second place and the
                    // inserted text in its third.
                    std::uint32_t n = static_cast<std::uint32_t>(a[1].as_number().u64());
                    // Counts characters, not bytes, by skipping UTF-8 continuation bytes, which
                    // have the form 10xxxxxx. A two-byte letter adds 1.
                    for (unsigned char c : a[2].as_string()) n += (c & 0xC0) != 0x80 ? 1 : 0;
                    // An edit without atoms would not advance the counter, so two changes would
                    // start at the same id.
                    if (n > 0) out.push_back(n);
                }
            }
            break;
        }
        return out;
    }();
    return lens;
}

// A change of one deletion op of n atoms: no heap memory of its own.
CrdtChange delete_change(ContainerIdx text, ID id, Lamport lamport, Frontiers deps, std::uint32_t n) {
    CrdtChange c;
    c.id = id;
    c.lamport = lamport;
    c.deps = std::move(deps);
    // Every change deletes the same made-up span, changing only its length. No text state is built
    // from these logs, so only the number of atoms matters. The op's counter has to be the
    // change's own starting counter.
    c.push_op(CrdtOp(id.counter, text, ListOp::Delete{DeleteSpanWithId{ID{kPeer, 0}, DeleteSpan{0, n}}}));
    return c;
}

[[gnu::noinline]] CrdtOp map_write(Counter c, ContainerIdx map, const char* key, std::int64_t v) {
    return CrdtOp(c, map, OpContent(MapKeySet{InternalString(key), VeskValue(v)}));
}

// --- local path ---

template <bool kWholeLog>
void local_typing(benchmark::State& state) {
    const auto& lens = edit_lengths();
    if (lens.empty()) {
        state.SkipWithError("paper trace not found");
        return;
    }
    // The argument is a percentage: of 200,000 edits, 10 takes the first 20,000.
    const auto n = static_cast<std::size_t>(static_cast<double>(lens.size()) * static_cast<double>(state.range(0)) / 100.0);
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto arena = std::make_shared<DocArena>();
        const ContainerIdx text = *arena->id_to_idx(ContainerID::root(InternalString("text"), ContainerType::Text));
        auto log = OpLog::make(arena, DocConfig{});
        // Taken after the arena and log are made, and compared before the log is destroyed, so
        // only allocations of the typing loop count.
        const std::uint64_t a0 = kestrova::bench::allocation_count();
        state.ResumeTiming();
        Counter next = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t len = lens[i];
            // A copy made before anything is recorded: both the local op and the change must name
            // the version the edit was typed on.
            const Frontiers deps = log->frontiers();
            // With a single peer nothing is concurrent, so lamport and counter run in step.
            const Lamport lamport = static_cast<Lamport>(next);
            log->record_local_op(kPeer, next, lamport, len, deps);
            CrdtChange c = delete_change(text, ID{kPeer, next}, lamport, deps, len);
            // Both variants prepare the same change. One inserts it in the whole log, the other
            // hands it to the version graph alone, so the gap between their times is what the rest
            // of the log costs.
            if constexpr (kWholeLog) {
                benchmark::DoNotOptimize(log->insert_new_change(std::move(c), true));
            } else {
                benchmark::DoNotOptimize(log->dag().handle_new_change(c, true));
            }
            // The next change starts after all atoms of this one: lengths 3, 1 and 2 give the
            // counters 0, 3 and 4.
            next += static_cast<Counter>(len);
        }
        state.PauseTiming();
        allocs += kestrova::bench::allocation_count() - a0;
        benchmark::DoNotOptimize(log->op_count());
        // Destroyed while the clock is stopped, so teardown is not charged to the edits.
        log.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
    state.counters["edits"] = static_cast<double>(n);
    state.counters["allocs_per_edit"] =
        static_cast<double>(allocs) / static_cast<double>(state.iterations()) / static_cast<double>(std::max<std::size_t>(n, 1));
}
// Percent of the trace typed: 10 and 100.
BENCHMARK_TEMPLATE(local_typing, false)->Name("oplog_local_graph_only")->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(local_typing, true)->Name("oplog_local_whole_log")->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// --- version queries ---

// Five peers take turns in runs of 20 changes of 3 ops; every 100th change merges the
// tips of all peers.
struct MergedHistory {
    // Must stay declared before `log`: members are initialised in this order, and the log is made
    // from the arena.
    std::shared_ptr<DocArena> arena = std::make_shared<DocArena>();
    std::unique_ptr<OpLog> log = OpLog::make(arena, DocConfig{});
    std::vector<Frontiers> after;  // the frontiers after each change

    explicit MergedHistory(int changes) {
        const ContainerIdx text = *arena->id_to_idx(ContainerID::root(InternalString("text"), ContainerType::Text));
        std::map<PeerID, Counter> next;
        after.reserve(static_cast<std::size_t>(changes));
        for (int i = 0; i < changes; ++i) {
            // Changes 0 to 19 belong to peer 1, 20 to 39 to peer 2, and 100 to 119 to peer 1
            // again.
            const PeerID p = 1 + static_cast<PeerID>((i / 20) % 5);
            const Counter c = next[p];
            // Normally a change depends only on its own peer's last op, so the peers drift apart.
            // Changes 99, 199 and so on, all by peer 5, take every current tip and join them. A
            // peer's first change has no op of its own to follow, since c - 1 would be -1, and
            // takes the tips too.
            Frontiers deps = (i % 100 == 99 || c == 0) ? log->frontiers() : Frontiers(ID{p, c - 1});
            const Lamport lamport = *log->dag().next_lamport(deps);
            (void)log->insert_new_change(delete_change(text, ID{p, c}, lamport, deps, 3), false);
            // Steps by 3 because each deletion covers three atoms.
            next[p] = c + 3;
            after.push_back(log->frontiers());
        }
    }
};

MergedHistory& merged(int changes) {
    // Histories are built once per size and shared by all version benchmarks, which only query
    // them.
    static std::map<int, std::unique_ptr<MergedHistory>> cache;
    auto& slot = cache[changes];
    if (!slot) slot = std::make_unique<MergedHistory>(changes);
    return *slot;
}

void version_node_vv(benchmark::State& state) {
    MergedHistory& h = merged(static_cast<int>(state.range(0)));
    DagNodeRef node = h.log->dag().get_node(*h.after.back().ids().begin());
    // One call ahead of the loop keeps any first-call work out of the timing and of the allocation
    // count.
    benchmark::DoNotOptimize(h.log->dag().node_vv(*node));
    const std::uint64_t a0 = kestrova::bench::allocation_count();
    for (auto _ : state) benchmark::DoNotOptimize(h.log->dag().node_vv(*node));
    state.counters["allocs_per_op"] =
        static_cast<double>(kestrova::bench::allocation_count() - a0) / static_cast<double>(state.iterations());
}
BENCHMARK(version_node_vv)->Arg(10000)->Arg(100000);

// For comparison: one lookup in the node map.
void version_node_lookup(benchmark::State& state) {
    MergedHistory& h = merged(static_cast<int>(state.range(0)));
    // Taken from the middle of the history, away from both ends.
    const ID id = *h.after[h.after.size() / 2].ids().begin();
    for (auto _ : state) benchmark::DoNotOptimize(h.log->dag().get_node(id));
}
BENCHMARK(version_node_lookup)->Arg(10000)->Arg(100000);

void version_frontiers_to_vv(benchmark::State& state) {
    MergedHistory& h = merged(static_cast<int>(state.range(0)));
    // Halfway between two merges, so there are several tips. With 10,000 changes this is the
    // version after change 9,950: peers 1, 2 and 3 have written since the merge at 9,899, which
    // makes four tips with the merge itself.
    const Frontiers& f = h.after[h.after.size() - 50];
    for (auto _ : state) benchmark::DoNotOptimize(h.log->oplog_frontiers_to_vv(f));
}
BENCHMARK(version_frontiers_to_vv)->Arg(10000)->Arg(100000);

void version_common_ancestor(benchmark::State& state) {
    MergedHistory& h = merged(static_cast<int>(state.range(0)));
    const std::size_t last = h.after.size() - 1;
    // With 10,000 changes these are the versions after changes 9,849 and 9,949. The merge at 9,899
    // lies between them, so b contains everything in a.
    const Frontiers& a = h.after[last - 150];
    const Frontiers& b = h.after[last - 50];
    for (auto _ : state) benchmark::DoNotOptimize(h.log->dag().common_ancestor(b, a));
}
BENCHMARK(version_common_ancestor)->Arg(10000)->Arg(100000);

// --- import ---

// Three peers, 1,000 changes each of 2 map writes, each peer syncing with the others
// every tenth change; listed in Lamport order.
const std::vector<CrdtChange>& import_batch() {
    static const std::vector<CrdtChange> changes = [] {
        auto arena = std::make_shared<DocArena>();
        const ContainerIdx map = *arena->id_to_idx(ContainerID::root(InternalString("map"), ContainerType::Map));
        // A scratch log that supplies the tips and lamports while the batch is made. Only the
        // changes leave this function.
        auto log = OpLog::make(arena, DocConfig{});
        std::vector<CrdtChange> out;
        std::map<PeerID, Counter> next;
        for (int i = 0; i < 3000; ++i) {
            const PeerID p = 1 + static_cast<PeerID>(i % 3);
            const Counter c = next[p];
            // Peers alternate here, so in every 30 changes the first three, one per peer, depend
            // on all tips. The others follow their own peer's last op.
            Frontiers deps = (i % 30 < 3 || c == 0) ? log->frontiers() : Frontiers(ID{p, c - 1});
            CrdtChange ch;
            ch.id = ID{p, c};
            ch.lamport = *log->dag().next_lamport(deps);
            ch.deps = deps;
            ch.push_op(map_write(c, map, "k", i));
            ch.push_op(map_write(c + 1, map, "j", i));
            (void)log->insert_new_change(CrdtChange(ch), false);
            // Moved out only after a copy has gone into the scratch log, because the next change
            // needs this one there to find its dependencies.
            out.push_back(std::move(ch));
            next[p] = c + 2;
        }
        return out;
    }();
    return changes;
}

void import_orders(benchmark::State& state) {
    const int order = static_cast<int>(state.range(0));  // 0 in order, 1 reversed, 2 shuffled
    const bool guarded = state.range(1) != 0;
    std::vector<CrdtChange> batch = import_batch();
    // Reversed, a change arrives before the ones it depends on, so the import has to cope with
    // missing dependencies almost throughout. The shuffle uses a fixed seed, so its order repeats
    // on each run.
    if (order == 1) std::reverse(batch.begin(), batch.end());
    if (order == 2) std::shuffle(batch.begin(), batch.end(), std::mt19937(11));
    for (auto _ : state) {
        state.PauseTiming();
        // The ops in the batch hold a container index given out by another arena. Registering the
        // same root map first in this one makes that index refer to the map here too.
        auto arena = std::make_shared<DocArena>();
        (void)arena->id_to_idx(ContainerID::root(InternalString("map"), ContainerType::Map));
        auto log = OpLog::make(arena, DocConfig{});
        // The import consumes its input, so each iteration gets its own copy, made off the clock.
        std::vector<CrdtChange> copy = batch;
        state.ResumeTiming();
        // Taking the arena checkpoint and arming the guard are inside the timing, as is disarming,
        // so the guarded runs show its full cost.
        if (guarded) log->arm_rollback_guard(arena->checkpoint());
        auto r = log->import_changes(std::move(copy));
        if (guarded) log->disarm_rollback_guard();
        benchmark::DoNotOptimize(r);
        state.PauseTiming();
        // 3,000 changes of 2 ops each. In any delivery order all of them must be applied by the
        // end; one still waiting for a dependency would lower the sum.
        if (log->vv().sum() != 6000) state.SkipWithError("import lost changes");
        log.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 3000);
}
BENCHMARK(import_orders)
    ->ArgNames({"order", "guard"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond);

// --- open ---

const SharedBytes& stored_history(int changes) {
    static std::map<int, SharedBytes> cache;
    auto& slot = cache[changes];
    // An empty entry means this size has not been exported yet. The history is built here just for
    // the export and dropped, and only its bytes stay in the cache.
    if (slot.empty()) {
        MergedHistory h(changes);
        slot = *h.log->change_store().export_all_blocks(h.log->vv(), h.log->frontiers());
    }
    return slot;
}

void open_stored_history(benchmark::State& state) {
    const SharedBytes& bytes = stored_history(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto arena = std::make_shared<DocArena>();
        auto log = OpLog::make(arena, DocConfig{});
        // Loads the blocks with the clock stopped and returns the version information that the
        // graph starts from.
        auto info = log->change_store().import_all(bytes);
        state.ResumeTiming();
        // Has to come first: until the graph takes over the stored version, a new log has no
        // frontiers of that history for the two queries below to work on.
        benchmark::DoNotOptimize(log->dag().init_from_stored_version(*info));
        benchmark::DoNotOptimize(log->oplog_frontiers_to_vv(log->frontiers()));
        benchmark::DoNotOptimize(log->next_lamport(log->frontiers()));
        state.PauseTiming();
        log.reset();
        state.ResumeTiming();
    }
}
// Loading the store (untimed) costs far more than what is timed: a fixed count.
BENCHMARK(open_stored_history)->Arg(10000)->Arg(100000)->Iterations(30)->Unit(benchmark::kMicrosecond);

}  // namespace
