#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vesk/containers/record/record_payload.hpp"
#include "vesk/document/store/container_table.hpp"

namespace vesk {
namespace {

// A header-only wrapper whose depth tells wrappers apart.
ContainerWrapper wrapper_with_depth(std::uint64_t depth) {
    ByteVec rec;
    record::write_header(rec, ContainerType::Map, depth, std::nullopt);
    return *ContainerWrapper::new_from_bytes(SharedBytes(rec));
}

ContainerIdx map_idx(std::uint32_t i) { return ContainerIdx::from_index_and_type(i, ContainerType::Map); }

TEST(ContainerTable, WrappersStayPutWhileTheTableGrowsAndWalkInIndexOrder) {
    ContainerTable t;
    std::vector<ContainerWrapper*> where(1000, nullptr);
    where[500] = t.try_emplace(map_idx(500), wrapper_with_depth(500)).first;
    // Enough wrappers to fill several chunks (each twice the one before) and the first
    // places of the next, and several slot-table growths, added out of index order.
    for (std::uint32_t i = 1000; i-- > 0;) {
        if (i == 500) continue;
        where[i] = t.try_emplace(map_idx(i), wrapper_with_depth(i)).first;
    }
    for (std::uint32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(t.find(map_idx(i)), where[i]) << i;
        ASSERT_EQ(where[i]->depth(), i);
    }
    EXPECT_EQ(t.size(), 1000u);

    std::vector<std::uint32_t> seen;
    for (auto [idx, w] : t) {
        EXPECT_EQ(w.depth(), idx.to_index());
        seen.push_back(idx.to_index());
    }
    ASSERT_EQ(seen.size(), 1000u);
    for (std::uint32_t i = 0; i < 1000; ++i) EXPECT_EQ(seen[i], i);
}

TEST(ContainerTable, KeysAreWholeIndexesAndEmplaceKeepsTheFirst) {
    ContainerTable t;
    EXPECT_EQ(t.find(map_idx(3)), nullptr);
    auto [w, inserted] = t.try_emplace(map_idx(3), wrapper_with_depth(1));
    EXPECT_TRUE(inserted);
    auto again = t.try_emplace(map_idx(3), wrapper_with_depth(2));
    EXPECT_FALSE(again.second);
    EXPECT_EQ(again.first, w);
    EXPECT_EQ(w->depth(), 1u);
    // The same arena index under another kind is not this container.
    EXPECT_EQ(t.find(ContainerIdx::from_index_and_type(3, ContainerType::List)), nullptr);
    EXPECT_EQ(t.find(map_idx(2)), nullptr);
    EXPECT_EQ(t.find(map_idx(4)), nullptr);

    EXPECT_EQ(t.insert_or_assign(map_idx(3), wrapper_with_depth(7)).depth(), 7u);
    EXPECT_EQ(t.find(map_idx(3)), w);
    EXPECT_EQ(t.size(), 1u);

    t.clear();
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.find(map_idx(3)), nullptr);
    EXPECT_TRUE(t.begin() == t.end());
}

// Wrappers stored before their indexes are known: invisible until bound, kept in place
// when bound, and an index that has a wrapper already keeps it.
TEST(ContainerTable, UnboundWrappersAppearOnlyOnceBound) {
    ContainerTable t;
    ContainerWrapper* existing = t.try_emplace(map_idx(7), wrapper_with_depth(9)).first;
    std::vector<std::uint32_t> places;
    for (std::uint64_t d = 1; d <= 200; ++d) places.push_back(t.append_unbound(wrapper_with_depth(d)));
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(t.find(map_idx(0)), nullptr);
    std::size_t walked = 0;
    for (auto entry : t) {
        EXPECT_EQ(entry.idx, map_idx(7));
        ++walked;
    }
    EXPECT_EQ(walked, 1u);

    ContainerWrapper& bound = t.bind(map_idx(150), places[1]);
    EXPECT_EQ(bound.depth(), 2u);
    EXPECT_EQ(t.find(map_idx(150)), &bound);
    // An index with a wrapper keeps it; the unbound one is dropped.
    EXPECT_EQ(&t.bind(map_idx(7), places[2]), existing);
    EXPECT_EQ(existing->depth(), 9u);
    for (std::size_t j = 3; j < places.size(); ++j) t.bind(map_idx(static_cast<std::uint32_t>(j) + 1000), places[j]);
    t.drop_unbound(places[0]);
    EXPECT_EQ(t.size(), 199u);
    // Later wrappers take new places; the bound ones stay where they are.
    ContainerWrapper* added = t.try_emplace(map_idx(3), wrapper_with_depth(77)).first;
    EXPECT_EQ(added->depth(), 77u);
    EXPECT_EQ(t.find(map_idx(150)), &bound);
    EXPECT_EQ(t.find(map_idx(1004))->depth(), 5u);
    EXPECT_EQ(t.size(), 200u);

    std::vector<std::uint32_t> order;
    for (auto [idx, w] : t) order.push_back(idx.to_index());
    ASSERT_EQ(order.size(), 200u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));

    t.clear();
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.try_emplace(map_idx(1), wrapper_with_depth(4)).first->depth(), 4u);
    EXPECT_EQ(t.size(), 1u);
}

}  // namespace
}  // namespace vesk
