// Op and change records, the document arena and the ordered locks: the pieces every
// typed character passes through.
#include <benchmark/benchmark.h>

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/document/sync/vesk_mutex.hpp"
#include "vesk/history/change/change.hpp"

namespace {

using namespace vesk;

// Both indices are made directly from a number and a type, with no arena that registers the
// containers. Different numbers keep the two apart.
const ContainerIdx kText = ContainerIdx::from_index_and_type(0, ContainerType::Text);
const ContainerIdx kMap = ContainerIdx::from_index_and_type(1, ContainerType::Map);

// 10^6 single characters typed one after another into one change: every push merges
// into the one op by moving offsets.
void BM_PushOpTyping(benchmark::State& state) {
    constexpr int kChars = 1000000;
    // All characters are stored up front in one buffer, so the slices taken below lie next to each
    // other in the same memory. Storing them costs nothing in the timed loop.
    AppendBuffer buf;
    (void)buf.append(std::string(kChars, 'x'));
    std::int64_t items = 0;
    std::uint64_t allocs = 0;
    std::size_t ops_at_end = 0;
    for (auto _ : state) {
        OpList ops;
        const std::uint64_t before = kestrova::bench::allocation_count();
        for (std::uint32_t i = 0; i < kChars; ++i) {
            // Counter, slice and insert position all advance by one together, so each op starts
            // exactly where the one before it ended. A gap in one of them would break the run that
            // merging relies on.
            push_op(ops, CrdtOp(static_cast<Counter>(i), kText, ListOp::InsertText{buf.slice(i, i + 1), i, 1, i}));
        }
        // Read before the list is destroyed and added up over the iterations, to be divided by the
        // characters of all of them.
        allocs += kestrova::bench::allocation_count() - before;
        ops_at_end = ops.size();
        benchmark::DoNotOptimize(ops.data());
        items += kChars;
    }
    state.SetItemsProcessed(items);
    state.counters["allocs_per_op"] = static_cast<double>(allocs) / static_cast<double>(items);
    // Shows whether merging took place: 1 if every push joined the same op, 1,000,000 if none did.
    state.counters["ops_at_end"] = static_cast<double>(ops_at_end);
}
BENCHMARK(BM_PushOpTyping)->Unit(benchmark::kMillisecond);

// Short cuts at random places of a change of n ops that never merge.
void BM_ChangeSlice(benchmark::State& state) {
    const auto n = static_cast<Counter>(state.range(0));
    CrdtChange ch;
    ch.id = ID{1, 0};
    // Goes straight into the vector, bypassing push_op, so the change keeps n separate ops.
    // Counters start at 0 like the change's own id, which makes a slice offset equal to a counter.
    for (Counter c = 0; c < n; ++c) ch.ops.push_back(CrdtOp(c, kMap, MapKeySet{InternalString("k"), VeskValue(1)}));
    std::mt19937 rng(7);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    // The number of cuts is the same for each n, so a difference between the two sizes comes from
    // the length of the change and not from more work asked for.
    for (int i = 0; i < 100000; ++i) {
        std::uint64_t from = rng() % static_cast<std::uint64_t>(n);
        // One to three ops, cut off at the end: for n = 100 and from = 99, a wish for 102 becomes
        // 100. Since from is below n, no range is empty.
        std::uint64_t to = std::min<std::uint64_t>(from + 1 + rng() % 3, static_cast<std::uint64_t>(n));
        ranges.emplace_back(from, to);
    }
    std::int64_t items = 0;
    for (auto _ : state) {
        for (auto [from, to] : ranges) {
            CrdtChange cut = ch.slice(from, to);
            benchmark::DoNotOptimize(cut.ops.data());
        }
        items += static_cast<std::int64_t>(ranges.size());
    }
    state.SetItemsProcessed(items);
}
BENCHMARK(BM_ChangeSlice)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_AllocStrSingleCharacters(benchmark::State& state) {
    constexpr int kChars = 1000000;
    std::int64_t items = 0;
    std::uint64_t allocs = 0;
    for (auto _ : state) {
        // A new arena per iteration, so its growth from empty is part of the time and of the
        // allocation count.
        DocArena arena;
        const std::uint64_t before = kestrova::bench::allocation_count();
        for (int i = 0; i < kChars; ++i) benchmark::DoNotOptimize(arena.alloc_str(std::string_view("a", 1)));
        allocs += kestrova::bench::allocation_count() - before;
        items += kChars;
    }
    state.SetItemsProcessed(items);
    state.counters["allocs_per_op"] = static_cast<double>(allocs) / static_cast<double>(items);
}
BENCHMARK(BM_AllocStrSingleCharacters)->Unit(benchmark::kMillisecond);

// Mixed-script text (1- to 4-byte characters) of about state.range(0) bytes; short
// random character ranges anywhere in it.
void BM_SliceByUnicode(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    // The eight pieces take 17 bytes together, 2.125 on average, so 100 KiB hold about 48,000
    // characters. With mixed widths a byte offset cannot be computed from a character index by
    // multiplying.
    const char* pieces[] = {"a", "b", "\xC3\xA9", "\xD0\x96", "\xE2\x82\xAC", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", " "};
    std::string text;
    std::mt19937 rng(11);
    while (text.size() < bytes) text += pieces[rng() % 8];
    DocArena arena;
    auto stored = arena.alloc_str(text);
    // This is the first string in an empty arena, so its end offset is also the number of
    // characters stored.
    const std::uint32_t chars = stored->unicode_end;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    for (int i = 0; i < 100000; ++i) {
        std::uint32_t a = rng() % chars;
        // Lengths run from 0 to 15, so about one range in sixteen is empty; the upper end is held
        // to the text length.
        ranges.emplace_back(a, std::min<std::uint32_t>(a + rng() % 16, chars));
    }
    std::int64_t items = 0;
    for (auto _ : state) {
        for (auto [a, b] : ranges) benchmark::DoNotOptimize(arena.slice_by_unicode(a, b));
        items += static_cast<std::int64_t>(ranges.size());
    }
    state.SetItemsProcessed(items);
}
BENCHMARK(BM_SliceByUnicode)->Arg(100 * 1024)->Arg(10 * 1024 * 1024)->Unit(benchmark::kMillisecond);

void BM_VeskMutexLockUnlock(benchmark::State& state) {
    auto group = std::make_shared<LockGroup>();
    VeskMutex<int> m(group, kLockState);
    for (auto _ : state) {
        // The guard lives for one pass of the loop, so each lock is released before the next is
        // taken. A single thread runs here, so no lock ever waits.
        auto g = m.lock();
        benchmark::DoNotOptimize(*g);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VeskMutexLockUnlock);

// The reference for the one above.
void BM_StdMutexLockUnlock(benchmark::State& state) {
    std::mutex m;
    int value = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> g(m);
        // Touches a value under the lock just as the benchmark above does, so the two differ only
        // in the kind of mutex.
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdMutexLockUnlock);

}  // namespace
