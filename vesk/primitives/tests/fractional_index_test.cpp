#include "vesk/primitives/fractional_index.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vesk {
namespace {

FractionalIndex key(std::initializer_list<std::uint8_t> b) { return FractionalIndex::from_bytes(ByteVec(b)); }

TEST(FractionalIndex, DefaultKeyIsSharedAndPrints80) {
    FractionalIndex a = FractionalIndex::default_key();
    FractionalIndex b = FractionalIndex::default_key();
    EXPECT_TRUE(FractionalIndex::same_allocation(a, b));
    EXPECT_EQ(to_string(a), "80");
    EXPECT_EQ(fmt::format("{}", a), "80");
    std::vector<std::thread> threads;
    std::vector<FractionalIndex> got(4, key({}));
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { got[static_cast<std::size_t>(i)] = FractionalIndex::default_key(); });
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_TRUE(FractionalIndex::same_allocation(g, a));
}

TEST(FractionalIndex, ByteOrderWithPrefixFirst) {
    EXPECT_LT(key({0x80}), key({0x80, 0x00}));
    EXPECT_LT(key({0x7F, 0xFF}), key({0x80}));
    EXPECT_EQ(key({0x01, 0x02}), key({0x01, 0x02}));
    FractionalIndex k = key({0xAB, 0x0C});
    FractionalIndex copy = k;
    EXPECT_TRUE(FractionalIndex::same_allocation(k, copy));
    EXPECT_EQ(to_string(k), "AB0C");
    FractionalIndex empty = FractionalIndex::from_stored({});
    EXPECT_EQ(to_string(empty), "");
    EXPECT_LT(empty, key({0x00}));
    const ByteVec stored{0x12, 0x80};
    EXPECT_EQ(FractionalIndex::from_stored(stored), key({0x12, 0x80}));
}

}  // namespace
}  // namespace vesk
