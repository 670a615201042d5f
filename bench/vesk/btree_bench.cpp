// The generic B-tree on a list kind (one 8-byte value per leaf) and a run-length kind.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "allocation_counter.hpp"
#include "vesk/primitives/btree/btree.hpp"

namespace {

using namespace vesk;

// Times the generic B-tree with two element kinds. ListKind gives each value length 1, so a
// position is an index; RunKind holds spans whose length is their number of positions, which can
// split and merge. A kind tells the tree how to measure, add and subtract cached lengths, and a
// LenFinder turns a position into a cursor for query, insert or drain. The random benchmarks use
// fixed seeds, so runs draw the same sequence, and they keep their own size count to stay within
// the tree's range.
struct Value {
    std::uint64_t v = 0;
};
struct Count {
    std::uint64_t n = 0;
    friend bool operator==(const Count&, const Count&) = default;
};
struct ListKind : BTreeKindDefaults<Value> {
    using Elem = Value;
    using Cache = Count;
    static constexpr bool kAdditive = true;
    static std::uint64_t rle_len(const Elem&) { return 1; }
    static Cache elem_cache(const Elem&) { return Cache{1}; }
    static void cache_add(Cache& a, const Cache& b) { a.n += b.n; }
    // The counts are unsigned, so b must not exceed a or the result wraps around.
    static Cache cache_diff(const Cache& a, const Cache& b) { return Cache{a.n - b.n}; }
};
struct ListLen {
    static std::uint64_t cache_len(const Count& c) { return c.n; }
    static std::uint64_t elem_len(const Value&) { return 1; }
};
using ListFinder = LenFinder<ListKind, ListLen>;

struct Span {
    std::uint32_t start = 0;
    std::uint32_t len = 0;
};
struct Len {
    std::uint64_t n = 0;
    friend bool operator==(const Len&, const Len&) = default;
};
// Runs of consecutive positions: a run continuing the last one grows it.
struct RunKind : BTreeKindDefaults<Span> {
    using Elem = Span;
    using Cache = Len;
    static constexpr bool kAdditive = true;
    static std::uint64_t rle_len(const Elem& e) { return e.len; }
    static Cache elem_cache(const Elem& e) { return Cache{e.len}; }
    static void cache_add(Cache& a, const Cache& b) { a.n += b.n; }
    static Cache cache_diff(const Cache& a, const Cache& b) { return Cache{a.n - b.n}; }
    // Cuts e at off, keeping the left part in e and returning the right. Splitting {10, 5} at 2
    // leaves {10, 2} and returns {12, 3}. The right part is built first because it needs the old
    // length.
    static Elem split(Elem& e, std::uint64_t off) {
        Elem r{e.start + static_cast<std::uint32_t>(off), e.len - static_cast<std::uint32_t>(off)};
        e.len = static_cast<std::uint32_t>(off);
        return r;
    }
    // Spans join when the left one ends exactly where the right one starts: {0, 3} and {3, 1} do,
    // {0, 2} and {4, 2} do not.
    static bool can_merge(const Elem& l, const Elem& r) { return l.start + l.len == r.start; }
    static void merge(Elem& l, Elem&& r) { l.len += r.len; }
    // Here the right span survives, so its start has to move back to the left one's as its length
    // grows; merge() can leave the start alone.
    static void merge_front(Elem& r, Elem&& l) {
        r.start = l.start;
        r.len += l.len;
    }
};
struct RunLen {
    static std::uint64_t cache_len(const Len& c) { return c.n; }
    static std::uint64_t elem_len(const Span& s) { return s.len; }
};
using RunFinder = LenFinder<RunKind, RunLen>;

void report_allocs(benchmark::State& state, std::uint64_t before, std::int64_t items) {
    state.SetItemsProcessed(items);
    // The divisor is at least 1, so a run with no items does not divide by zero.
    state.counters["allocs_per_op"] =
        static_cast<double>(kestrova::bench::allocation_count() - before) / static_cast<double>(std::max<std::int64_t>(items, 1));
}

void BM_BTreePushBackList(benchmark::State& state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    std::int64_t items = 0;
    std::uint64_t before = kestrova::bench::allocation_count();
    for (auto _ : state) {
        BTree<ListKind> t;
        for (std::uint64_t i = 0; i < n; ++i) t.push_back(Value{i});
        items += static_cast<std::int64_t>(n);
        benchmark::DoNotOptimize(t.tree_cache());
    }
    report_allocs(state, before, items);
}
BENCHMARK(BM_BTreePushBackList)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_BTreePushBackMergingRuns(benchmark::State& state) {
    std::int64_t items = 0;
    std::uint64_t before = kestrova::bench::allocation_count();
    for (auto _ : state) {
        BTree<RunKind> t;
        // Span i starts where span i - 1 ended, so can_merge holds for each neighbouring pair and
        // the pushes can collapse into one run of 1,000,000.
        for (std::uint32_t i = 0; i < 1000000; ++i) t.push_back(Span{i, 1});
        items += 1000000;
        benchmark::DoNotOptimize(t.tree_cache());
    }
    report_allocs(state, before, items);
}
BENCHMARK(BM_BTreePushBackMergingRuns)->Unit(benchmark::kMillisecond);

// Query plus insert at uniformly random positions into a tree of n elements.
void BM_BTreeRandomInsertList(benchmark::State& state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    BTree<ListKind> t;
    std::vector<Value> init(n);
    t.build_from_elements(std::move(init));
    std::mt19937_64 rng(1);
    std::uint64_t size = n;
    for (auto _ : state) {
        // The modulus is size + 1 because inserting after the last element is valid: with 10
        // elements the positions are 0 to 10.
        auto [q, f] = t.query(ListFinder(rng() % (size + 1)));
        t.insert_at_cursor(q->cursor, Value{size});
        // Must follow each insert, or the next random position would be drawn from a stale range.
        ++size;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BTreeRandomInsertList)->Arg(10000)->Arg(100000)->Arg(1000000);

void BM_BTreeRandomInsertRuns(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    BTree<RunKind> t;
    std::vector<Span> init;
    // Spans cover 0-1, 4-5, 8-9 and so on. The two-position gaps keep can_merge false, so the tree
    // starts with n separate runs.
    for (std::uint32_t i = 0; i < n; ++i) init.push_back(Span{i * 4, 2});  // never adjacent
    t.build_from_elements(std::move(init));
    std::mt19937_64 rng(2);
    // Positions are counted in run length, not in runs, and each of the n runs has length 2. An
    // odd position in the initial tree falls inside a run, so an insert there has to split it.
    std::uint64_t size = std::uint64_t{n} * 2;
    // New spans start beyond the built ones and step by 2 with length 1, so no two of them touch.
    // For n = 10000 the last built run ends before 39998 and the new ones start at 40001, 40003
    // and so on.
    std::uint32_t fresh = n * 4 + 1;
    for (auto _ : state) {
        auto [q, f] = t.query(RunFinder(rng() % (size + 1)));
        t.insert_at_cursor(q->cursor, Span{fresh, 1});
        fresh += 2;
        ++size;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BTreeRandomInsertRuns)->Arg(10000)->Arg(100000)->Arg(1000000);

void BM_VectorRandomInsert(benchmark::State& state) {
    std::vector<std::uint64_t> v(static_cast<std::size_t>(state.range(0)));
    std::mt19937_64 rng(1);
    for (auto _ : state) {
        // The array baseline for BM_BTreeRandomInsertList: each insert shifts the whole tail, so
        // its cost grows with the distance to the end.
        v.insert(v.begin() + static_cast<long>(rng() % (v.size() + 1)), v.size());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VectorRandomInsert)->Arg(100000);

void BM_BTreeQuery(benchmark::State& state) {
    BTree<ListKind> t;
    t.build_from_elements(std::vector<Value>(1000000));
    std::mt19937_64 rng(3);
    for (auto _ : state) {
        // No + 1 here, unlike the inserts: the position must name an existing element, 0 to
        // 999,999.
        auto r = t.query(ListFinder(rng() % 1000000));
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BTreeQuery);

void BM_BTreeIterate(benchmark::State& state) {
    BTree<ListKind> t;
    t.build_from_elements(std::vector<Value>(1000000));
    std::int64_t items = 0;
    for (auto _ : state) {
        auto it = t.iter();
        std::uint64_t sum = 0;
        while (const Value* v = it.next()) sum += v->v;
        // Keeps the sum observable, so the compiler cannot drop the walk over the elements.
        benchmark::DoNotOptimize(sum);
        items += 1000000;
    }
    state.SetItemsProcessed(items);
}
BENCHMARK(BM_BTreeIterate)->Unit(benchmark::kMillisecond);

void BM_BTreeDrain100(benchmark::State& state) {
    BTree<ListKind> t;
    t.build_from_elements(std::vector<Value>(1000000));
    std::mt19937_64 rng(4);
    std::uint64_t size = 1000000;
    for (auto _ : state) {
        // The modulus keeps the whole range inside the tree: a is at most size - 101, so a + 100
        // is at most size - 1.
        std::uint64_t a = rng() % (size - 100);
        t.drain(ListFinder(a), ListFinder(a + 100)).finish();
        size -= 100;
        // Refills the tree before it gets small, with the clock stopped. From 1,000,000 elements
        // it takes 8,001 drains to reach 199,900 and trigger this, so the drains run on trees of
        // 200,000 elements or more.
        if (size < 200000) {
            state.PauseTiming();
            t = BTree<ListKind>();
            t.build_from_elements(std::vector<Value>(1000000));
            size = 1000000;
            state.ResumeTiming();
        }
    }
    // Items are elements removed, 100 per drain, while the reported time is per drain.
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_BTreeDrain100);

void BM_BTreeBuild(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::int64_t items = 0;
    for (auto _ : state) {
        BTree<ListKind> t;
        // Allocating the zeroed input vector falls inside the timed region together with the
        // build.
        t.build_from_elements(std::vector<Value>(n));
        items += static_cast<std::int64_t>(n);
        benchmark::DoNotOptimize(t.tree_cache());
    }
    state.SetItemsProcessed(items);
}
BENCHMARK(BM_BTreeBuild)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Bytes of arena and node storage per element, from the allocator's count of bytes is
// not available; estimate from the slot sizes of both arenas.
void BM_BTreeBytesPerElement(benchmark::State& state) {
    BTree<ListKind> t;
    // Filled by appending rather than by build_from_elements, so the figure reflects how full
    // push_back leaves the nodes.
    for (std::uint64_t i = 0; i < 1000000; ++i) t.push_back(Value{i});
    for (auto _ : state) benchmark::DoNotOptimize(t.tree_cache());
    using Tree = BTree<ListKind>;
    double leaf_bytes = static_cast<double>(sizeof(std::optional<Tree::Leaf>) + 8);
    double node_bytes = static_cast<double>(sizeof(std::optional<Tree::Node>) + 8);
    double total = leaf_bytes * t.leaf_count() + node_bytes * t.node_count();
    // The divisor is the number of elements pushed above; change both together.
    state.counters["bytes_per_elem"] = total / 1e6;
}
BENCHMARK(BM_BTreeBytesPerElement)->Iterations(1);

}  // namespace
