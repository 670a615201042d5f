/*
 * Checks a set of IDs that keeps at most one ID per peer and is held either as a single ID or as a
 * map. The tests change it through push, remove and advance_past_change, checking which form
 * results and that copies stay independent. The rest covers the byte form, from encoding in peer
 * order to decoding malformed or repeated entries.
 */
#include "vesk/history/version/frontiers.hpp"

#include <gtest/gtest.h>

#include "vesk_test/alloc_probe.hpp"

namespace vesk {
namespace {

constexpr PeerID p = 1;
constexpr PeerID q = 2;

TEST(Frontiers, PushKeepsOneIdPerPeer) {
    Frontiers f(ID{p, 5});
    // A lower counter for a held peer is ignored, a higher one replaces it, and a second peer
    // switches to the map form.
    f.push(ID{p, 3});
    EXPECT_EQ(f, Frontiers(ID{p, 5}));
    f.push(ID{p, 7});
    EXPECT_EQ(f, Frontiers(ID{p, 7}));
    f.push(ID{q, 1});
    EXPECT_TRUE(f.is_map());
    EXPECT_EQ(f.size(), 2u);
    EXPECT_TRUE(f.contains(ID{q, 1}));
}

TEST(Frontiers, RemoveNeedsTheExactId) {
    std::vector<ID> ids{{p, 5}, {q, 1}};
    Frontiers f = Frontiers::from_ids(ids);
    f.remove(ID{p, 4});
    EXPECT_EQ(f.size(), 2u);
    f.remove(ID{p, 5});
    // Dropping to one ID must bring back the single form.
    ASSERT_TRUE(f.is_single());
    EXPECT_EQ(*f.as_single(), (ID{q, 1}));
    f.remove(ID{q, 1});
    EXPECT_TRUE(f.empty());
}

TEST(Frontiers, AdvancePastChangeGivesTheSingleForm) {
    for (int n : {2, 9}) {
        std::vector<ID> ids;
        for (int i = 0; i < n; ++i) ids.push_back(ID{static_cast<PeerID>(i + 10), i});
        Frontiers f = Frontiers::from_ids(ids);
        Frontiers deps = f;
        // The deps equal the whole frontiers, so all n IDs go and the new one alone remains.
        f.advance_past_change(ID{99, 4}, deps);
        ASSERT_TRUE(f.is_single()) << n;
        EXPECT_EQ(*f.as_single(), (ID{99, 4}));
    }
    // Deps that are only part of the frontiers leave the rest.
    Frontiers f = Frontiers::from_ids(std::vector<ID>{{p, 1}, {q, 2}});
    f.advance_past_change(ID{p, 5}, Frontiers(ID{p, 1}));
    EXPECT_EQ(f, Frontiers::from_ids(std::vector<ID>{{p, 5}, {q, 2}}));
}

TEST(Frontiers, CopiesShareUntilChanged) {
    Frontiers a = Frontiers::from_ids(std::vector<ID>{{p, 1}, {q, 2}});
    Frontiers b = a;
    EXPECT_EQ(a, b);
    b.push(ID{3, 1});
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(b.size(), 3u);
    EXPECT_NE(a, b);
    Frontiers c = a;
    c.remove(ID{p, 1});
    EXPECT_EQ(a.size(), 2u);
}

TEST(Frontiers, EncodesSortedIds) {
    // A count, then peer and counter for each ID. Counters are zigzag coded: 0 gives 0, -1 gives
    // 1, 1 gives 2 and 3 gives 6.
    EXPECT_EQ(Frontiers(ID{1, 0}).encode(), (ByteVec{0x01, 0x01, 0x00}));
    EXPECT_EQ(Frontiers().encode(), (ByteVec{0x00}));
    EXPECT_EQ(Frontiers(ID{1, -1}).encode(), (ByteVec{0x01, 0x01, 0x01}));
    Frontiers two = Frontiers::from_ids(std::vector<ID>{{9, 1}, {2, 3}});
    EXPECT_EQ(two.encode(), (ByteVec{0x02, 0x02, 0x06, 0x09, 0x02}));
    auto back = Frontiers::decode(two.encode());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, two);
}

TEST(Frontiers, DecodeFailuresReserveNothing) {
    // The count claims five IDs, but a single byte follows.
    ByteVec input{0x05, 0x01};
    Result<Frontiers> r = Frontiers(ID{});
    {
        testing::AllocProbe probe;
        r = Frontiers::decode(input);
        // Only the error text may be allocated, never room for five ids.
        EXPECT_LT(probe.largest(), 5 * sizeof(ID));
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), VeskError::decode_error("Decode Frontiers error"));
    // Empty input, a peer whose varint never ends, and a counter of 35 set bits, too wide for 32.
    for (const ByteVec& bad : {ByteVec{}, ByteVec{0x01, 0x80}, ByteVec{0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}}) {
        auto e = Frontiers::decode(bad);
        ASSERT_FALSE(e.has_value());
        EXPECT_EQ(e.error().display(), VeskError::decode_error("Decode Frontiers error").display());
    }
}

TEST(Frontiers, RepeatedPeerKeepsTheLargerCounter) {
    // Peer 7 comes with 3 and then 1; the from_ids case below has 3 and then 9, so the larger must
    // win in either order.
    auto f = Frontiers::decode(ByteVec{0x02, 0x07, 0x06, 0x07, 0x02});
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(*f, Frontiers(ID{7, 3}));
    Frontiers g = Frontiers::from_ids(std::vector<ID>{{7, 3}, {7, 9}, {5, 1}});
    EXPECT_EQ(g, Frontiers::from_ids(std::vector<ID>{{7, 9}, {5, 1}}));
    EXPECT_TRUE(g.contains(ID{7, 9}));
    EXPECT_TRUE(g.contains(ID{5, 1}));
}

}  // namespace
}  // namespace vesk
