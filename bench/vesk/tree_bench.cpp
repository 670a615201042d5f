// Movable trees: creating and moving nodes through the handler, the tree payload's
// encoder and decoder, checkouts over a long move history, concurrent cycle-closing
// moves of two peers, and the size of keys made for a gap.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "allocation_counter.hpp"
#include "peak_memory.hpp"
#include "vesk/containers/tree/tree_state.hpp"
#include "vesk/document/doc.hpp"
#include "vesk/document/handler/handler.hpp"

namespace vesk {
namespace {

TreeHandler root_tree(VeskDoc& doc) {
    auto h = Handler::new_attached(ContainerID::root(InternalString("tree"), ContainerType::Tree), doc.handle());
    return *h->as<TreeHandler>();
}

// Arg 0: nodes; arg 1: shape (0 every node appended under one parent, 1 a balanced
// tree of fan-out 8, each node appended under its parent).
void BM_tree_create(benchmark::State& st) {
    const auto n = static_cast<std::size_t>(st.range(0));
    const bool balanced = st.range(1) != 0;
    std::uint64_t allocs = 0;
    std::size_t rss = 0;
    for (auto _ : st) {
        st.PauseTiming();
        VeskDoc doc = VeskDoc::make();
        doc.start_auto_commit();
        TreeHandler t = root_tree(doc);
        std::vector<TreeID> ids;
        ids.reserve(n);
        std::vector<std::size_t> kids(n, 0);
        std::size_t root_kids = 0;
        const std::uint64_t a0 = kestrova::bench::allocation_count();
        st.ResumeTiming();
        for (std::size_t i = 0; i < n; ++i) {
            if (balanced && i > 0) {
                const std::size_t p = (i - 1) / 8;
                ids.push_back(*t.create(TreeParent::node(ids[p]), kids[p]++));
            } else {
                ids.push_back(*t.create(TreeParent::root(), root_kids++));
            }
        }
        doc.commit();
        st.PauseTiming();
        allocs = kestrova::bench::allocation_count() - a0;
        rss = kestrova_bench::resident_kib();
        st.ResumeTiming();
    }
    st.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(st.iterations() * n),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.counters["allocs_per_op"] = static_cast<double>(allocs) / static_cast<double>(n);
    st.counters["rss_mib"] = static_cast<double>(rss) / 1024.0;
}
BENCHMARK(BM_tree_create)
    ->ArgNames({"nodes", "balanced"})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

// A balanced tree of `n` nodes (fan-out 8), committed.
std::vector<TreeID> balanced_tree(TreeHandler& t, std::size_t n) {
    std::vector<TreeID> ids;
    std::vector<std::size_t> kids(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0) {
            ids.push_back(*t.create(TreeParent::root(), 0));
        } else {
            const std::size_t p = (i - 1) / 8;
            ids.push_back(*t.create(TreeParent::node(ids[p]), kids[p]++));
        }
    }
    return ids;
}

// Arg 0: nodes of a balanced tree; 10^4 random moves to random parents and indexes
// (those closing a cycle are refused and count as ops too).
void BM_tree_move(benchmark::State& st) {
    const auto n = static_cast<std::size_t>(st.range(0));
    constexpr std::size_t kMoves = 10000;
    std::uint64_t allocs = 0;
    for (auto _ : st) {
        st.PauseTiming();
        VeskDoc doc = VeskDoc::make();
        doc.start_auto_commit();
        TreeHandler t = root_tree(doc);
        const std::vector<TreeID> ids = balanced_tree(t, n);
        doc.commit();
        std::mt19937_64 rng(7);
        // A warm-up run of moves, then the measured ones.
        for (std::size_t i = 0; i < 100; ++i) (void)t.mov(ids[rng() % n], TreeParent::node(ids[rng() % n]), 0);
        const std::uint64_t a0 = kestrova::bench::allocation_count();
        std::uint64_t read_allocs = 0;
        st.ResumeTiming();
        for (std::size_t i = 0; i < kMoves; ++i) {
            const TreeID target = ids[rng() % n];
            const TreeParent parent = TreeParent::node(ids[rng() % n]);
            // The list read to pick an index is the caller's, not the move's: its
            // allocations are left out of the count.
            const std::uint64_t r0 = kestrova::bench::allocation_count();
            auto len = t.children(parent);
            read_allocs += kestrova::bench::allocation_count() - r0;
            const std::size_t at = len.has_value() && !len->empty() ? rng() % (len->size() + 1) : 0;
            (void)t.mov(target, parent, std::min(at, len.has_value() ? len->size() : 0));
        }
        doc.commit();
        st.PauseTiming();
        allocs = kestrova::bench::allocation_count() - a0 - read_allocs;
        st.ResumeTiming();
    }
    st.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(st.iterations() * kMoves),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.counters["allocs_per_op"] = static_cast<double>(allocs) / static_cast<double>(kMoves);
}
BENCHMARK(BM_tree_move)->ArgNames({"nodes"})->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A tree state of `n` nodes in a balanced shape with one key per sibling.
TreeState state_of(std::size_t n) {
    TreeState s(ContainerIdx::from_index_and_type(0, ContainerType::Tree), 1);
    std::vector<TreeID> ids;
    std::vector<std::size_t> kids(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const TreeID id{1, static_cast<Counter>(i)};
        const TreeParent parent = i == 0 ? TreeParent::root() : TreeParent::node(ids[(i - 1) / 8]);
        const std::size_t at = i == 0 ? 0 : kids[(i - 1) / 8]++;
        auto pos = s.position_for_index(id, parent, at);
        (void)s.move_node(id, parent, IdFull{1, static_cast<Lamport>(i), static_cast<Counter>(i)}, pos->key, false);
        ids.push_back(id);
    }
    return s;
}

// Arg 0: nodes; arg 1: 0 encode, 1 decode.
void BM_tree_payload(benchmark::State& st) {
    const auto n = static_cast<std::size_t>(st.range(0));
    const bool decode = st.range(1) != 0;
    const TreeState s = state_of(n);
    ByteVec bytes;
    s.encode(bytes);
    bool ok = true;
    for (auto _ : st) {
        if (decode) {
            auto d = TreeState::decode(ByteSpan(bytes), ContainerIdx::from_index_and_type(0, ContainerType::Tree), 1);
            ok = ok && d.has_value() && d->node_count() == n;
            benchmark::DoNotOptimize(d);
        } else {
            ByteVec out;
            s.encode(out);
            benchmark::DoNotOptimize(out.data());
        }
    }
    if (!ok) st.SkipWithError("decode failed");
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes.size()));
    st.counters["ns_per_node"] = benchmark::Counter(static_cast<double>(st.iterations() * n),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.counters["payload_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_tree_payload)
    ->ArgNames({"nodes", "decode"})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMicrosecond);

// A document with 10^5 moves of 10^3 nodes, committed 100 moves at a time; the
// frontiers of each move.
struct MoveHistory {
    VeskDoc doc = VeskDoc::make();
    std::vector<Frontiers> after;

    MoveHistory() {
        doc.start_auto_commit();
        TreeHandler t = root_tree(doc);
        const std::vector<TreeID> ids = balanced_tree(t, 1000);
        doc.commit();
        std::mt19937_64 rng(11);
        const PeerID peer = doc.peer_id();
        while (after.size() < 100000) {
            const TreeID target = ids[rng() % ids.size()];
            const TreeParent parent = TreeParent::node(ids[rng() % ids.size()]);
            if (!t.mov(target, parent, 0).has_value()) continue;
            after.push_back(doc.oplog_frontiers());
            if (after.size() % 100 == 0) doc.commit();
        }
        doc.commit();
        (void)peer;
    }
};

MoveHistory& history() {
    static MoveHistory h;
    return h;
}

// Arg 0: moves undone by the checkout (and redone by going back).
void BM_tree_checkout(benchmark::State& st) {
    MoveHistory& h = history();
    const auto back = static_cast<std::size_t>(st.range(0));
    const Frontiers& target = h.after[h.after.size() - 1 - back];
    bool ok = true;
    for (auto _ : st) {
        ok = ok && h.doc.checkout(target).has_value();
        st.PauseTiming();
        ok = ok && h.doc.attach().has_value();
        st.ResumeTiming();
    }
    if (!ok) st.SkipWithError("checkout failed");
}
BENCHMARK(BM_tree_checkout)->ArgNames({"moves_back"})->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The way back from the older version to the latest.
void BM_tree_checkout_return(benchmark::State& st) {
    MoveHistory& h = history();
    const auto back = static_cast<std::size_t>(st.range(0));
    const Frontiers& target = h.after[h.after.size() - 1 - back];
    bool ok = true;
    for (auto _ : st) {
        st.PauseTiming();
        ok = ok && h.doc.checkout(target).has_value();
        st.ResumeTiming();
        ok = ok && h.doc.attach().has_value();
    }
    if (!ok) st.SkipWithError("checkout failed");
}
BENCHMARK(BM_tree_checkout_return)->ArgNames({"moves_back"})->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// Two peers share 10^3 nodes, then each makes 10^4 moves without seeing the other's,
// half of them under a node the other peer moves under its own target (closing
// cycles); measured: each importing the other's updates.
void BM_tree_cycles(benchmark::State& st) {
    constexpr std::size_t kMoves = 10000;
    bool same = true;
    std::size_t blob = 0;
    for (auto _ : st) {
        st.PauseTiming();
        VeskDoc a = VeskDoc::make(), b = VeskDoc::make();
        a.start_auto_commit();
        b.start_auto_commit();
        TreeHandler ta = root_tree(a), tb = root_tree(b);
        const std::vector<TreeID> ids = balanced_tree(ta, 1000);
        a.commit();
        (void)b.import(*a.export_(ExportMode::snapshot()));
        const VersionVector shared = a.oplog_vv();
        std::mt19937_64 rng(5);
        for (std::size_t i = 0; i < kMoves; ++i) {
            const TreeID x = ids[rng() % ids.size()], y = ids[rng() % ids.size()];
            if (i % 2 == 0) {
                (void)ta.mov(x, TreeParent::node(y), 0);
                (void)tb.mov(y, TreeParent::node(x), 0);
            } else {
                (void)ta.mov(x, TreeParent::root(), 0);
                (void)tb.mov(y, TreeParent::root(), 0);
            }
        }
        a.commit();
        b.commit();
        auto ua = a.export_(ExportMode::updates(shared));
        auto ub = b.export_(ExportMode::updates(shared));
        blob = ua->size() + ub->size();
        st.ResumeTiming();
        (void)a.import(*ub);
        (void)b.import(*ua);
        st.PauseTiming();
        same = same && *a.export_(ExportMode::snapshot()) == *b.export_(ExportMode::snapshot());
        st.ResumeTiming();
    }
    if (!same) st.SkipWithError("peers differ");
    st.counters["blob_bytes"] = static_cast<double>(blob);
}
BENCHMARK(BM_tree_cycles)->Unit(benchmark::kMillisecond)->Iterations(3);

// Bytes per key of n keys spread over an empty gap.
void BM_keys_for_gap(benchmark::State& st) {
    const auto n = static_cast<std::size_t>(st.range(0));
    double per_key = 0;
    for (auto _ : st) {
        auto keys = FractionalIndex::keys_for_gap(std::nullopt, std::nullopt, n);
        std::size_t total = 0;
        if (keys) {
            for (const auto& k : *keys) total += k.size();
        }
        per_key = static_cast<double>(total) / static_cast<double>(n);
        benchmark::DoNotOptimize(keys);
    }
    st.counters["bytes_per_key"] = per_key;
}
BENCHMARK(BM_keys_for_gap)->ArgNames({"n"})->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk
