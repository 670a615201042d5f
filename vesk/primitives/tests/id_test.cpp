/*
 * Checks the identifier types: their byte layout, text forms, ordering and hashing, the compact
 * forms with one value that cannot be stored, and the arithmetic on counter ranges. Ranges are
 * half-open and may run forwards or backwards, which the merge and slice tests rely on. Broken
 * preconditions are expected to throw FatalError, often with an exact message.
 */
#include "vesk/primitives/id.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unordered_set>
#include <vector>

#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

TEST(IdBytes, TwelveBigEndianBytesRoundTrip) {
    // The peer fills the first eight bytes and the counter the last four, highest byte first, so
    // peer 12 puts 0C at index 7 and counter 7 puts 07 at index 11.
    const ByteVec bytes{0, 0, 0, 0, 0, 0, 0, 0x0C, 0, 0, 0, 0x07};
    ID id = id_from_bytes(bytes);
    EXPECT_EQ(id, (ID{12, 7}));
    EXPECT_EQ(to_string(id), "7@12");
    ByteVec out;
    write_id_bytes(out, id);
    EXPECT_EQ(out, bytes);

    ID neg{0x0102030405060708ull, -2};
    auto be = id_to_be_bytes(neg);
    EXPECT_EQ(be[0], 0x01);
    EXPECT_EQ(be[7], 0x08);
    // The counter -2 is FF FF FF FE in two's complement, so its lowest byte comes last as FE.
    EXPECT_EQ(be[11], 0xFE);
    EXPECT_EQ(id_from_be_bytes(be), neg);
}

TEST(IdBytes, WrongLengthIsAFatalStop) {
    const ByteVec eleven(11, 0);
    try {
        id_from_bytes(eleven);
        FAIL() << "expected a fatal stop";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Invalid ID bytes. Expected 12 bytes but got 11 bytes");
    }
}

TEST(IdText, TextAndDebugForms) {
    // The text puts the counter before the peer, the reverse of the order in the braces.
    EXPECT_EQ(to_string(ID{12, -1}), "-1@12");
    EXPECT_EQ(to_string(IdLp{12, 0}), "L0@12");
    EXPECT_EQ(to_string(IdLp{12, 40}), "L40@12");
    EXPECT_EQ(to_string(TreeID{12, 7}), "7@12");
    EXPECT_EQ(debug_string(TreeID{12, 7}), "TreeID { peer: 12, counter: 7 }");
    EXPECT_EQ(debug_string(IdFull{12, 40, 7}), "IdFull { peer: 12, lamport: 40, counter: 7 }");
    EXPECT_EQ(debug_string(CompactId::try_from_id(ID{3, 5}).value()), "CompactId { peer: 3, counter: 5 }");
    EXPECT_EQ(to_string(CounterRange{3, 9}), "3~9");
    // fmt: "{}" is the text form, "{:?}" the Debug form; an id is written whole, unpadded.
    EXPECT_EQ(fmt::format("{}|{:?}", TreeID{12, 7}, TreeID{12, 7}), "7@12|TreeID { peer: 12, counter: 7 }");
    EXPECT_EQ(fmt::format("{}", ID{12, 7}), "7@12");
}

TEST(IdOrder, IdsByPeerUnsignedThenCounterSigned) {
    // Read as signed, a peer with its top bit set would sort before 0. Counters are signed, so -3
    // comes before 3.
    std::vector<ID> ids{{kPeerIdMax, -5}, {1, 3}, {1, -3}, {0, 100}};
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<ID>{{0, 100}, {1, -3}, {1, 3}, {kPeerIdMax, -5}}));
    EXPECT_LT((TreeID{1, -1}), (TreeID{1, 0}));
    EXPECT_LT((TreeID{1, 5}), (TreeID{2, -5}));
}

TEST(IdOrder, IdLpByLamportThenPeerBothUnsigned) {
    // The braces give the peer first, yet the lamport decides first: {1, 0xFFFFFFFF} sorts last
    // despite its small peer.
    std::vector<IdLp> ids{{1, 0xFFFFFFFFu}, {5, 3}, {2, 3}, {kPeerIdMax, 0}};
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<IdLp>{{kPeerIdMax, 0}, {2, 3}, {5, 3}, {1, 0xFFFFFFFFu}}));
}

TEST(IdHash, EqualIdsHashEqual) {
    std::unordered_set<ID> set{{1, 2}, {1, 2}, {2, 1}};
    EXPECT_EQ(set.size(), 2u);
    std::unordered_set<IdLp> lps{{1, 2}, {1, 2}};
    EXPECT_EQ(lps.size(), 1u);
}

TEST(CompactId, StoredFormAndIncrement) {
    auto c = CompactId::try_from_id(ID{3, 5});
    ASSERT_TRUE(c.has_value());
    // The stored word must not be zero, which is why one counter value has to be refused.
    EXPECT_NE(c->stored_word(), 0u);
    EXPECT_EQ(c->inc(2).counter(), 7);
    // inc() returns a new id and leaves c alone, so this step starts from 5 again and not from 7.
    EXPECT_EQ(c->inc(-5).counter(), 0);
    EXPECT_EQ(c->inc(-5).peer(), 3u);
    // Wrap-around is defined: the largest negative step lands on a valid counter.
    auto low = CompactId::try_from_id(ID{3, -2147483647 - 1}).value();
    EXPECT_EQ(low.inc(-2).counter(), 2147483646);
    EXPECT_THROW(low.inc(-1), FatalError);  // wraps onto the one counter that cannot be stored

    auto max = CompactId::try_from_id(ID{3, 2147483647});
    ASSERT_FALSE(max.has_value());
    // On refusal the error hands back the id that was passed in.
    EXPECT_EQ(max.error(), (ID{3, 2147483647}));
    auto near = CompactId::try_from_id(ID{3, 2147483640}).value();
    // 2147483640 + 7 reaches 2147483647, the counter that cannot be stored, while + 6 stops just
    // short of it.
    EXPECT_THROW(near.inc(7), FatalError);
    EXPECT_EQ(near.inc(6).counter(), 2147483646);
}

TEST(CompactIdLp, RoundTripsAndRefusesTheLargestLamport) {
    CompactIdLp c(7, 40);
    EXPECT_EQ(c.to_idlp(), (IdLp{7, 40}));
    // The lamport is kept as its bitwise complement. Only 0xFFFFFFFF would give a zero word, and
    // the constructor refuses it.
    EXPECT_EQ(c.stored_word(), ~40u);
    EXPECT_EQ(CompactIdLp(IdLp{1, 0}).lamport(), 0u);
    EXPECT_THROW(CompactIdLp(7, 0xFFFFFFFFu), FatalError);
}

// The merged field is read only when mergeable is true, so the other rows leave it empty.
struct MergeCase {
    CounterRange a;
    CounterRange b;
    bool mergeable;
    CounterRange merged;
};

TEST(IdSpan, MergeTable) {
    // The end is exclusive in both directions: {8, 4} holds 8, 7, 6, 5. A single atom has no
    // direction of its own and takes its neighbour's, so {5, 6} then {4, 5} is 5, 4, written {5,
    // 3}. In the last row 5 would appear twice, since the run must go on at 4.
    const std::vector<MergeCase> cases{
        {{5, 6}, {4, 5}, true, {5, 3}},    // single atoms downwards
        {{5, 6}, {6, 7}, true, {5, 7}},    // single atoms upwards
        {{5, 6}, {7, 8}, false, {}},       // a gap
        {{0, 4}, {4, 8}, true, {0, 8}},    // forward runs
        {{0, 4}, {4, 2}, false, {}},       // opposite directions
        {{8, 4}, {4, 1}, true, {8, 1}},    // backward runs
        {{5, 6}, {6, 9}, true, {5, 9}},    // one atom, then a forward run
        {{5, 6}, {4, 1}, true, {5, 1}},    // one atom, then a backward run
        {{5, 6}, {7, 9}, false, {}},
        {{0, 4}, {4, 5}, true, {0, 5}},    // forward run, then one atom
        {{8, 4}, {4, 3}, true, {8, 3}},    // backward run, then one atom
        {{8, 4}, {5, 4}, false, {}},
    };
    for (const auto& c : cases) {
        IdSpan a{1, c.a};
        IdSpan b{1, c.b};
        SCOPED_TRACE(to_string(c.a) + " + " + to_string(c.b));
        EXPECT_EQ(id_span_is_mergeable(a, b), c.mergeable);
        if (c.mergeable) {
            // Merging extends a in place and comes after the mergeable check.
            id_span_merge(a, b);
            EXPECT_EQ(a, (IdSpan{1, c.merged}));
        }
    }
    // The counters touch, but spans of different peers never join.
    EXPECT_FALSE(id_span_is_mergeable(IdSpan{1, {0, 4}}, IdSpan{2, {4, 8}}));
}

TEST(CounterRange, SliceSetStartAndOverlap) {
    // Offsets count from the start in the range's own direction: 10 - 1 = 9 and 10 - 3 = 7 here, 4
    // + 1 = 5 and 4 + 3 = 7 in the forward case.
    EXPECT_EQ(counter_range_slice({10, 4}, 1, 3), (CounterRange{9, 7}));
    EXPECT_EQ(counter_range_slice({4, 10}, 1, 3), (CounterRange{5, 7}));
    for (CounterRange r : {CounterRange{10, 4}, CounterRange{4, 10}}) {
        // Both ranges hold six counters, so offset 7 is one too many in either direction.
        try {
            counter_range_slice(r, 0, 7);
            FAIL();
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(), "assertion failed: len <= self.content_len()");
        }
    }
    try {
        // Both offsets fit the length of five, so only their order can fail.
        counter_range_slice({0, 5}, 3, 2);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "assertion failed: from <= to");
    }

    CounterRange r{2, 6};
    // A start beyond the end is clamped to it, leaving an empty range. The backward range below
    // does the same at its lower end.
    counter_range_set_start(r, 9);
    EXPECT_EQ(r, (CounterRange{6, 6}));
    CounterRange back{6, 2};
    counter_range_set_start(back, 0);
    EXPECT_EQ(back, (CounterRange{2, 2}));

    using Offsets = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(id_span_slice_range_within({1, {5, 9}}, {1, {7, 20}}), (Offsets{0, 2}));
    EXPECT_EQ(id_span_slice_range_within({1, {9, 5}}, {1, {7, 20}}), (Offsets{0, 2}));
    EXPECT_EQ(id_span_slice_range_within({1, {5, 9}}, {2, {7, 20}}), std::nullopt);
    // The first span stops before 7, where the second begins, so touching ends do not count as
    // overlap.
    EXPECT_EQ(id_span_slice_range_within({1, {0, 7}}, {1, {7, 20}}), std::nullopt);
    // Extreme counters are computed without overflow.
    EXPECT_EQ(counter_range_slice({2147483647, -2147483647 - 1}, 0, 1), (CounterRange{2147483647, 2147483646}));
    // The length is 2^32 - 1, which does not fit a signed 32-bit difference.
    EXPECT_EQ((CounterRange{-2147483647 - 1, 2147483647}).content_len(), 4294967295u);
}

}  // namespace
}  // namespace vesk
