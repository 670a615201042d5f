/*
 * Pins the sort orders that several key types define, together with the helpers that apply them.
 * Each test feeds records in a scrambled order, sorts them by a key and checks the positions that
 * result. Ties matter as much as the main order: some are settled by a further field of the key,
 * others by keeping the input order.
 */
#include "vesk/primitives/ordering.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

// The key's lamport is that of the node's last element, start plus length minus one: 5 + 3 - 1 =
// 7. It is 32-bit arithmetic, so 0xFFFFFFFF + 2 - 1 wraps to 0 and that node sorts last. Between
// the two nodes at 7 the larger peer comes first.
TEST(Ordering, FrontierNodesNewestFirst) {
    std::vector<FrontierNodeKey> nodes{FrontierNodeKey::of(5, 3, 1),   // lamport 7
                                       FrontierNodeKey::of(9, 1, 1),   // lamport 9
                                       FrontierNodeKey::of(6, 2, 2),   // lamport 7, larger peer
                                       FrontierNodeKey::of(0xFFFFFFFFu, 2, 3)};  // wraps to 0
    stable_sort_by_key(nodes, [](const FrontierNodeKey& k) { return k; });
    EXPECT_EQ(nodes[0].lamport, 9u);
    EXPECT_EQ(nodes[1].peer, 2u);
    EXPECT_EQ(nodes[2].peer, 1u);
    EXPECT_EQ(nodes[3].lamport, 0u);
}

TEST(Ordering, TreeChildrenByPositionThenPlacingMove) {
    auto pos = [](std::initializer_list<std::uint8_t> b) { return FractionalIndex::from_bytes(ByteVec(b)); };
    // A child without a position sorts ahead of those with one, even though its idlp is the
    // largest here. The three children at 0x80 are then ordered by idlp.
    std::vector<TreeChildKey> kids{{pos({0x80}), IdLp{2, 5}}, {pos({0x80}), IdLp{1, 5}}, {std::nullopt, IdLp{9, 9}},
                                   {pos({0x40}), IdLp{1, 1}}, {pos({0x80}), IdLp{1, 3}}};
    stable_sort_by_key(kids, [](const TreeChildKey& k) { return k; });
    EXPECT_FALSE(kids[0].position.has_value());
    EXPECT_EQ(to_string(*kids[1].position), "40");
    EXPECT_EQ(kids[2].idlp, (IdLp{1, 3}));
    EXPECT_EQ(kids[3].idlp, (IdLp{1, 5}));
    EXPECT_EQ(kids[4].idlp, (IdLp{2, 5}));
}

TEST(Ordering, EventEntriesByPathThenRootThenCreationCounter) {
    struct Entry {
        std::size_t path;
        ContainerID id;
    };
    std::vector<Entry> entries{{2, ContainerID::normal(1, 2147483647, ContainerType::Map)},
                               {1, ContainerID::normal(1, 4, ContainerType::Map)},
                               {1, ContainerID::root("r", ContainerType::List)},
                               {1, ContainerID::normal(1, -1, ContainerType::Map)},
                               {2, ContainerID::normal(1, 3, ContainerType::Map)}};
    stable_sort_by_key(entries, [](const Entry& e) { return EventEntryKey::of(e.path, e.id); });
    EXPECT_TRUE(entries[0].id.is_root());
    EXPECT_EQ(entries[1].id.counter(), -1);
    EXPECT_EQ(entries[2].id.counter(), 4);
    EXPECT_EQ(entries[3].id.counter(), 3);
    EXPECT_EQ(entries[4].id.counter(), 2147483647);  // the largest counter sorts last, no overflow
}

TEST(Ordering, CachedKeysAreComputedOncePerRecordAndTiesKeepInputOrder) {
    std::vector<std::pair<int, std::string>> diffs{{2, "a"}, {0, "b"}, {1, "c"}, {0, "d"}, {2, "e"}};
    int calls = 0;
    // Five records must cost five key calls; working the key out inside each comparison would cost
    // more. Keys 0, 0, 1, 2, 2 then give b, d, c, a, e, with equal keys in input order.
    sort_by_cached_key(diffs, [&](const auto& d) {
        ++calls;
        return d.first;
    });
    EXPECT_EQ(calls, 5);
    std::string order;
    for (const auto& d : diffs) order += d.second;
    EXPECT_EQ(order, "bdcae");
    std::vector<std::pair<int, std::string>> none;
    sort_by_cached_key(none, [](const auto& d) { return d.first; });
    EXPECT_TRUE(none.empty());
}

TEST(Ordering, ByteFormsOnceEachPrefixFirst) {
    std::vector<ByteVec> keys{{0x80, 0x01}, {0x80}, {0x01, 0xFF}, {0x80}, {0x02}};
    // The repeated {0x80} collapses to one entry, and it precedes {0x80, 0x01} because a prefix
    // sorts before its extensions.
    sort_unique_bytes(keys);
    EXPECT_EQ(keys, (std::vector<ByteVec>{{0x01, 0xFF}, {0x02}, {0x80}, {0x80, 0x01}}));
}

TEST(Ordering, SameLeafRecordsBecomeAdjacentInInputOrder) {
    struct Update {
        LeafIndex leaf;
        int seq;
    };
    std::vector<Update> ups{{LeafIndex{Index{3, 1}}, 0}, {LeafIndex{Index{1, 2}}, 1}, {LeafIndex{Index{3, 1}}, 2},
                            {LeafIndex{Index{1, 1}}, 3}, {LeafIndex{Index{1, 2}}, 4}};
    stable_sort_by_key(ups, [](const Update& u) { return u.leaf; });
    std::vector<int> seqs;
    for (const auto& u : ups) seqs.push_back(u.seq);
    // Leaf {1, 1} has record 3, leaf {1, 2} has 1 then 4, and leaf {3, 1} has 0 then 2, so each
    // leaf's updates keep the order they came in.
    EXPECT_EQ(seqs, (std::vector<int>{3, 1, 4, 0, 2}));
}

}  // namespace
}  // namespace vesk
