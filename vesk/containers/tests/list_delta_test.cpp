/*
 * Checks how pushed inserts are packed into items of at most eight values, and that splitting,
 * prepending and appending on a single value array keep its order.
 */
#include <gtest/gtest.h>

#include "vesk/containers/delta_types.hpp"

namespace vesk {
namespace {

ListDeltaValue values(int from, int n) {
    ListDeltaValue v;
    for (int i = 0; i < n; ++i) v.push_back(VeskValue(from + i));
    return v;
}

TEST(ListDeltaItems, AtMostEightValuesToAnItem) {
    ListDelta d;
    d.push_insert(values(0, 6), {});
    // 6 + 3 would pass eight, so this push gets its own item whole. The first item is not topped
    // up, which gives 6 and 3 rather than 8 and 1.
    d.push_insert(values(6, 3), {});
    auto items = d.items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].value.size(), 6u);
    EXPECT_EQ(items[1].value.size(), 3u);

    ListDelta full;
    full.push_insert(values(0, 5), {});
    full.push_insert(values(5, 3), {});
    ASSERT_EQ(full.items().size(), 1u);
    EXPECT_EQ(full.items()[0].value.size(), 8u);
    // 5 + 3 filled the item exactly, so even one more value needs a second item.
    full.push_insert(values(8, 1), {});
    EXPECT_EQ(full.items().size(), 2u);
    // The array type itself refuses a ninth value.
    ListDeltaValue nine = values(0, 8);
    EXPECT_THROW(nine.push_back(VeskValue(9)), FatalError);
}

TEST(ListDeltaItems, SplitAndPrependKeepOrder) {
    ListDeltaValue v = values(0, 5);
    ListDeltaValue right = ListValueOps::split(v, 2);
    EXPECT_EQ(ListValueOps::debug(v), "[I64(0), I64(1)]");
    EXPECT_EQ(ListValueOps::debug(right), "[I64(2), I64(3), I64(4)]");
    // The left half returns to the front, and v is not read after the move.
    ListValueOps::prepend(right, std::move(v));
    EXPECT_EQ(ListValueOps::debug(right), "[I64(0), I64(1), I64(2), I64(3), I64(4)]");
    ListDeltaValue more = values(5, 1);
    ListValueOps::append(right, std::move(more));
    EXPECT_EQ(ListValueOps::len(right), 6u);
}

}  // namespace
}  // namespace vesk
