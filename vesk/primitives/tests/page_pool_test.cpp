#include "vesk/primitives/page_pool.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "vesk/primitives/arena.hpp"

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
    const std::weak_ptr<PagePool> watch = pool;
    auto arena = std::make_unique<Arena<std::string>>(pool);
    const Index kept = arena->insert("kept");
    pool.reset();
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(*arena->get(kept), "kept");
    // Its pages go back to the pool it still holds, which then goes with it.
    arena.reset();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace vesk
