#include "vesk/primitives/page_pool.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "vesk/primitives/arena.hpp"
#include "vesk/primitives/large_block.hpp"

namespace vesk {
namespace {

TEST(PagePool, GivesBackAnIdlePageOnlyForTheSameSizeAndAlignment) {
    PagePool pool(1 << 20);
    void* p = pool.allocate(4096, 64);
    pool.release(p, 4096, 64);
    EXPECT_EQ(pool.idle_bytes(), 4096u);
    void* other_size = pool.allocate(8192, 64);
    void* other_align = pool.allocate(4096, 128);
    EXPECT_NE(other_size, p);
    EXPECT_NE(other_align, p);
    EXPECT_EQ(pool.allocate(4096, 64), p);
    EXPECT_EQ(pool.idle_bytes(), 0u);
    pool.release(p, 4096, 64);
    pool.release(other_size, 8192, 64);
    pool.release(other_align, 4096, 128);
    pool.release(nullptr, 4096, 64);
    EXPECT_EQ(pool.idle_bytes(), 4096u + 8192u + 4096u);
}

TEST(PagePool, KeepsNoMoreThanItsLimit) {
    PagePool pool(10000);
    void* a = pool.allocate(6000, 16);
    void* b = pool.allocate(6000, 16);
    void* huge = pool.allocate(std::size_t{4} << 20, 64);  // a huge-page block of its own
    pool.release(a, 6000, 16);
    pool.release(b, 6000, 16);  // over the limit: given back at once
    pool.release(huge, std::size_t{4} << 20, 64);
    EXPECT_EQ(pool.idle_bytes(), 6000u);
}

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = kKiB * kKiB;

std::uintptr_t huge_page_of(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p) & ~(std::uintptr_t{large_block::kHugePage} - 1);
}

TEST(PagePool, CutsMidSizedPagesFromOneHugePageBlock) {
    struct Case {
        std::size_t bytes;
        std::size_t align;
    };
    const Case cases[] = {{64 * kKiB, 64}, {100 * kKiB + 8, 4096}, {960 * kKiB, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        PagePool pool(16 * kMiB);
        void* a = pool.allocate(c.bytes, c.align);
        void* b = pool.allocate(c.bytes, c.align);
        EXPECT_EQ(huge_page_of(a), huge_page_of(b));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % c.align, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % c.align, 0u);
        EXPECT_GE(static_cast<char*>(b) - static_cast<char*>(a), static_cast<std::ptrdiff_t>(c.bytes));
        // Every byte of both pages is the caller's.
        std::memset(a, 0x11, c.bytes);
        std::memset(b, 0x22, c.bytes);
        EXPECT_EQ(static_cast<unsigned char*>(a)[c.bytes - 1], 0x11);
        pool.release(a, c.bytes, c.align);
        EXPECT_EQ(pool.allocate(c.bytes, c.align), a);
        pool.release(a, c.bytes, c.align);
        pool.release(b, c.bytes, c.align);
        EXPECT_EQ(pool.idle_bytes(), 2 * c.bytes);
    }
}

TEST(PagePool, BlocksAndIdlePagesStayWithinTheLimit) {
    // Room for one block: a second cut page that does not fit it comes from the system,
    // and given back it does not fit the limit next to the block either.
    PagePool pool(3 * kMiB);
    void* a = pool.allocate(1536 * kKiB, 64);
    void* b = pool.allocate(1536 * kKiB, 64);
    pool.release(b, 1536 * kKiB, 64);
    EXPECT_EQ(pool.idle_bytes(), 0u);
    // A cut page given back stays idle in its block.
    pool.release(a, 1536 * kKiB, 64);
    EXPECT_EQ(pool.idle_bytes(), 1536 * kKiB);
    // A small page from the system fits next to the block.
    void* small = pool.allocate(4 * kKiB, 64);
    pool.release(small, 4 * kKiB, 64);
    EXPECT_EQ(pool.idle_bytes(), 1540 * kKiB);

    // Idle pages from the system leave no room for a block: pages come from the system.
    PagePool full(3 * kMiB);
    void* big = full.allocate(2 * kMiB, 64);
    full.release(big, 2 * kMiB, 64);
    void* c = full.allocate(64 * kKiB, 64);
    void* d = full.allocate(64 * kKiB, 64);
    full.release(c, 64 * kKiB, 64);
    full.release(d, 64 * kKiB, 64);
    EXPECT_EQ(full.idle_bytes(), 2 * kMiB + 128 * kKiB);
    EXPECT_EQ(full.allocate(2 * kMiB, 64), big);
}

TEST(PagePool, ArenasOverOnePoolReuseEachOthersPages) {
    auto pool = std::make_shared<PagePool>(std::size_t{64} << 20);
    constexpr int kValues = 5000;  // several pages
    {
        Arena<std::string> a(pool);
        for (int i = 0; i < kValues; ++i) a.insert(std::to_string(i));
    }
    const std::size_t idle = pool->idle_bytes();
    EXPECT_GT(idle, 0u);
    {
        // Reused pages hold whatever the last arena left: every value must still be its own.
        Arena<std::string> b(pool);
        std::vector<Index> ids;
        for (int i = 0; i < kValues; ++i) ids.push_back(b.insert("v" + std::to_string(i)));
        EXPECT_EQ(pool->idle_bytes(), 0u);
        for (int i = 0; i < kValues; ++i) EXPECT_EQ(*b.get(ids[static_cast<std::size_t>(i)]), "v" + std::to_string(i));
        // Moving an arena over another gives the overwritten one's pages back to its pool.
        auto other = std::make_shared<PagePool>(std::size_t{64} << 20);
        Arena<std::string> c(other);
        c.insert("x");
        b = std::move(c);
        EXPECT_EQ(pool->idle_bytes(), idle);
        EXPECT_EQ(b.len(), 1u);
    }
}

TEST(PagePool, AnArenaKeepsItsPoolAliveAfterTheOwnerLetsGo) {
    auto pool = std::make_shared<PagePool>(1 << 20);
    auto arena = std::make_unique<Arena<std::string>>(pool);
    arena->insert("kept");
    pool.reset();
    arena.reset();  // its pages go back to the pool it still holds, which then goes
    SUCCEED();
}

}  // namespace
}  // namespace vesk
