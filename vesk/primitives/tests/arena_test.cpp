/*
 * Checks the arena's handles, slot reuse and object lifetimes, then the huge-page block allocator
 * and the fixed-capacity vector. Handles are compared as slot and generation pairs, so many tests
 * pin down the exact numbers handed out and not just that lookups work. Limits too large to reach
 * by inserting are set up through test-only setters, and a counting type shows whether
 * constructions and destructions balance.
 */
#include "vesk/primitives/arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vesk/primitives/array_vec.hpp"
#include "vesk/primitives/large_block.hpp"

namespace vesk {
namespace {

TEST(Arena, HandlesSlotsAndGenerations) {
    Arena<std::string> a;
    Index first = a.insert("a");
    Index second = a.insert("b");
    EXPECT_EQ(first, (Index{0, 1}));
    EXPECT_EQ(second, (Index{1, 1}));
    EXPECT_EQ(debug_string(first), "Index { slot: 0, generation: 1 }");

    Arena<std::string> b;
    Index old = b.insert("A");
    EXPECT_EQ(b.remove(old), "A");
    Index fresh = b.insert("B");
    // Slot 0 comes back with generation 2, which is why the old handle with generation 1 misses
    // although the slot is occupied again.
    EXPECT_EQ(fresh, (Index{0, 2}));
    EXPECT_EQ(b.get(old), nullptr);
    EXPECT_EQ(b.remove(old), std::nullopt);
    EXPECT_EQ(*b.get(fresh), "B");
    EXPECT_EQ(b.len(), 1u);
    EXPECT_EQ(b.remove(fresh), "B");
    EXPECT_EQ(b.remove(fresh), std::nullopt);  // twice: len unchanged
    EXPECT_EQ(b.len(), 0u);
}

TEST(Arena, FreeListIsLastInFirstOut) {
    Arena<int> a;
    std::vector<Index> idx;
    for (int i = 0; i < 6; ++i) idx.push_back(a.insert(i));
    a.remove(idx[3]);
    a.remove(idx[5]);
    // Slot 5 was freed after slot 3, so it is reused first. Once both are taken the free list is
    // empty and the next insertion opens slot 6.
    EXPECT_EQ(a.insert(10).slot, 5u);
    EXPECT_EQ(a.insert(11).slot, 3u);
    EXPECT_EQ(a.insert(12).slot, 6u);

    Arena<int> c;
    Index x = c.insert(1);
    c.insert(2);
    c.insert(3);
    c.remove(x);
    EXPECT_EQ(c.len(), 2u);
    // Removal lowers len but keeps the slot for reuse, so two live values still span three slots.
    EXPECT_EQ(c.slot_count(), 3u);
}

TEST(Arena, GenerationWrapsToOne) {
    Arena<int> a;
    Index x = a.insert(1);
    a.remove(x);
    // Puts the free slot at the highest 32-bit generation. One more step would wrap to 0, and the
    // expected handle shows that 0 is skipped.
    a.set_slot_generation_for_test(0, 0xFFFFFFFFu);
    EXPECT_EQ(a.insert(2), (Index{0, 1}));
}

TEST(Arena, Get2MutResolvesEachSideOnItsOwn) {
    Arena<int> a;
    Index x = a.insert(1);
    a.remove(x);
    Index y = a.insert(2);  // same slot, generation 2
    // Both handles name slot 0 but differ in generation, so this is a lookup with one stale side
    // and not the fatal case of identical indices.
    auto [p, q] = a.get2_mut(x, y);
    EXPECT_EQ(p, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(*q, 2);
    auto [r, s] = a.get2_mut(y, x);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(s, nullptr);
    Index z = a.insert(3);
    auto [u, v] = a.get2_mut(y, Index{99, 1});
    EXPECT_NE(u, nullptr);
    EXPECT_EQ(v, nullptr);
    auto [m, n] = a.get2_mut(y, z);
    *m += 10;
    *n += 10;
    EXPECT_EQ(*a.get(y), 12);
    EXPECT_EQ(*a.get(z), 13);
    try {
        // Equal handles would yield two mutable pointers to one value. FAIL returns from the test,
        // so it is reached only when nothing was thrown.
        a.get2_mut(y, y);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Arena::get2_mut is called with two identical indices");
    }
}

// The address taken before 100000 further insertions must still be the element's address, so
// growth may not move stored values.
TEST(Arena, ReferencesSurviveLaterInsertions) {
    Arena<std::string> a;
    Index first = a.insert("kept in place");
    const std::string* ref = a.get(first);
    for (int i = 0; i < 100000; ++i) a.insert(std::to_string(i));
    EXPECT_EQ(ref, a.get(first));
    EXPECT_EQ(*ref, "kept in place");
}

TEST(Arena, LimitsAreFatalStops) {
    Arena<int> a;
    // Fakes the count, since filling the arena for real would need over four billion insertions.
    // Live elements and storage slots have separate limits, each with its own message.
    a.set_len_for_test(0xFFFFFFFFu);
    try {
        a.insert(1);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Cannot insert more than u32::MAX elements into Arena");
    }
    Arena<int> b;
    b.set_storage_len_for_test(0x100000000ull);
    try {
        b.insert(1);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Arena storage exceeded what can be represented by a u32");
    }
}

// Counts live objects, so a slot destroyed twice or never shows in the balance.
struct Tracked {
    static inline int live = 0;
    static inline int made = 0;
    int v = 0;
    explicit Tracked(int x) : v(x) { ++live; ++made; }
    // The source stays counted until its own destructor runs, so a move adds one live object. Move
    // assignment neither creates nor ends an object and leaves the count alone.
    Tracked(Tracked&& o) noexcept : v(o.v) { ++live; ++made; }
    Tracked& operator=(Tracked&&) noexcept = default;
    ~Tracked() { --live; }
};

TEST(Arena, ConstructsSlotsOnFirstUseAndDestroysOnlyThose) {
    Tracked::live = 0;
    Tracked::made = 0;
    {
        Arena<Tracked> a;
        std::vector<Index> idx;
        for (int i = 0; i < 300; ++i) idx.push_back(a.insert(Tracked(i)));  // spills into a second page
        EXPECT_EQ(Tracked::live, 300);
        // The removed value lives in a temporary that ends with this statement, which is why 299
        // are left on the next line.
        EXPECT_EQ(a.remove(idx[7])->v, 7);
        EXPECT_EQ(Tracked::live, 299);
        EXPECT_EQ(a.insert(Tracked(1000)).slot, 7u);
        EXPECT_EQ(a.get(Index{300, 1}), nullptr);    // never handed out
        EXPECT_EQ(a.get(Index{511, 1}), nullptr);    // inside the second page, never built
        EXPECT_FALSE(a.contains(Index{1u << 20, 1}));

        Arena<Tracked> moved(std::move(a));
        EXPECT_EQ(a.len(), 0u);
        EXPECT_EQ(a.slot_count(), 0u);
        EXPECT_EQ(a.insert(Tracked(5)), (Index{0, 1}));  // a moved-from arena starts over
        EXPECT_EQ(moved.get(idx[299])->v, 299);

        Arena<Tracked> assigned;
        assigned.insert(Tracked(-1));
        assigned = std::move(moved);
        EXPECT_EQ(assigned.len(), 300u);
        // These are the 300 values taken over from moved plus the one inserted into a after its
        // move. The -1 that assigned held before is gone.
        EXPECT_EQ(Tracked::live, 301);
        int seen = 0;
        assigned.for_each([&](Index, const Tracked&) { ++seen; });
        EXPECT_EQ(seen, 300);
    }
    EXPECT_EQ(Tracked::live, 0);
}

// Pages double in size; slots on both sides of every page edge, up past a page large
// enough to be a huge-page block, resolve to their own values and are reused.
TEST(Arena, SlotsAcrossGrowingPagesKeepTheirValues) {
    struct Big {
        std::uint64_t v = 0;
        char pad[120] = {};
    };
    Arena<Big> a;
    static_assert(Arena<Big>::kPageSize == 1, "the first page holds about 256 bytes");
    std::vector<Index> idx;
    const std::uint32_t n = 40000;  // pages of 1, 2, … 32768 slots: the last is over 2 MiB
    for (std::uint32_t i = 0; i < n; ++i) {
        idx.push_back(a.insert(Big{i}));
        ASSERT_EQ(idx.back().slot, i);
    }
    // With pages of 1, 2, 4 and more slots, page k starts at slot 2^k - 1. The edge therefore runs
    // through 1, 3, 7 and on to 32767, and edge - 1 is the last slot of the page before.
    for (std::uint32_t edge = Arena<Big>::kPageSize; edge < n; edge = edge * 2 + Arena<Big>::kPageSize) {
        for (std::uint32_t s : {edge - 1, edge}) EXPECT_EQ(a.get(idx[s])->v, s);
    }
    for (std::uint32_t i = 0; i < n; i += 3) {
        Big* b = a.get(idx[i]);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->v, i);
        b->pad[119] = 1;
    }
    EXPECT_EQ(a.remove(idx[n - 1])->v, n - 1);
    EXPECT_EQ(a.remove(idx[300])->v, 300u);
    // The slot freed last is handed out first: 300, then n - 1, each in generation 2. Only after
    // that does a new slot n appear.
    EXPECT_EQ(a.insert(Big{7}), (Index{300, 2}));
    EXPECT_EQ(a.insert(Big{8}), (Index{n - 1, 2}));
    EXPECT_EQ(a.insert(Big{9}).slot, n);
    EXPECT_EQ(a.len(), n + 1);
    std::uint64_t seen = 0;
    a.for_each([&](Index, const Big&) { ++seen; });
    EXPECT_EQ(seen, n + 1);
}

TEST(LargeBlock, SmallBlocksFromTheHeapLargeOnesOnHugePageBoundaries) {
    // The sizes lie on both sides of the huge-page threshold. The last is 17 bytes past three huge
    // pages, so its mapping is rounded up to four.
    for (std::size_t bytes : {std::size_t{1}, std::size_t{4096}, large_block::kHugePage - 1, large_block::kHugePage,
                              3 * large_block::kHugePage + 17}) {
        SCOPED_TRACE(bytes);
        auto* p = static_cast<unsigned char*>(large_block::allocate(bytes, 64));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
        if (bytes >= large_block::kHugePage) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % large_block::kHugePage, 0u);
        }
        p[0] = 1;
        p[bytes - 1] = 2;
        // The size and alignment must match the allocation, because release uses them to choose
        // between the heap and unmapping.
        large_block::release(p, bytes, 64);
    }
    std::vector<std::uint64_t, LargeBlockAllocator<std::uint64_t>> v;
    for (std::uint64_t i = 0; i < 600000; ++i) v.push_back(i);  // grows through small and large blocks
    std::uint64_t sum = 0;
    for (std::uint64_t x : v) sum += x;
    // The numbers from 0 to n - 1 add up to n(n - 1) / 2, so an element lost or damaged while the
    // vector grows would normally change the sum.
    EXPECT_EQ(sum, 600000ull * 599999ull / 2);
}

TEST(ArrayVec, FixedCapacityNeverOverflows) {
    ArrayVec<std::string, 3> v;
    v.push_back("a");
    v.insert(0, "b");
    v.push_back("c");
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], "b");
    EXPECT_EQ(v[1], "a");
    EXPECT_THROW(v.push_back("d"), FatalError);
    // Inserting at the front made the order b, a, c. Removing index 1 closes the gap, so c moves
    // down to it.
    EXPECT_EQ(v.remove(1), "a");
    EXPECT_EQ(v[1], "c");
    ArrayVec<std::string, 3> copy = v;
    v.clear();
    // The copy owns its two strings, so clearing v does not affect it.
    EXPECT_EQ(copy.size(), 2u);
}

}  // namespace
}  // namespace vesk
