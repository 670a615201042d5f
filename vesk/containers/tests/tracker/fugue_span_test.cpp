/*
 * Checks the value types that tracked text is built from: content chunks, deletion status,
 * optional compact ids, and the span that ties them together. Content is tested before spans,
 * because slicing, splitting or merging a span moves its ids and its content in step. The central
 * rule is that cutting a span and merging the pieces gives back an equal span, which holds only
 * while ids, origins, status and content all continue without a gap.
 */
#include <gtest/gtest.h>

#include "vesk/containers/tracker/fugue_span.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

// Leaves both origins and the diff status unset. The content range alone gives the span its
// length, so end - start has to equal the number of consecutive ids the caller wants covered.
FugueSpan text_span(PeerID peer, Lamport lamport, Counter counter, std::uint32_t start, std::uint32_t end) {
    FugueSpan s;
    s.id = IdFull{peer, lamport, counter};
    s.real_id = compact_id(ID{peer, counter});
    s.content = RichtextChunk::text(start, end);
    return s;
}

TEST(RichtextChunk, DebugFormsAndLengths) {
    struct Case {
        RichtextChunk chunk;
        const char* debug;
        std::uint32_t len;
    };
    // A reversed range such as 5..3 has length 0, where a plain unsigned end - start would wrap to
    // a huge value.
    const Case cases[] = {
        {RichtextChunk::text(3, 5), "RichtextChunk { value: Text(3..5) }", 2},
        {RichtextChunk::text(5, 3), "RichtextChunk { value: Text(5..3) }", 0},
        {RichtextChunk::unknown(7), "RichtextChunk { value: Unknown(7) }", 7},
        {RichtextChunk::style_anchor(4, AnchorType::Start), "RichtextChunk { value: StyleAnchor { id: 4, anchor_type: Start } }", 1},
        {RichtextChunk::style_anchor(4, AnchorType::End), "RichtextChunk { value: StyleAnchor { id: 4, anchor_type: End } }", 1},
        {RichtextChunk::move_anchor(), "RichtextChunk { value: MoveAnchor }", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(debug_string(c.chunk), c.debug);
        EXPECT_EQ(c.chunk.len(), c.len) << c.debug;
    }
    EXPECT_EQ(RichtextChunk::move_anchor().start, 0xFFFFFFFCu);
    EXPECT_EQ(RichtextChunk::style_anchor(0, AnchorType::End).start, 0xFFFFFFFDu);
}

TEST(RichtextChunk, SliceAndMerge) {
    // Slice bounds are offsets within the chunk, not text positions: 10 + 2 and 10 + 5 give
    // 12..15. An unknown chunk has no position, so only the length 5 - 2 = 3 remains.
    EXPECT_EQ(RichtextChunk::text(10, 20).slice(2, 5), RichtextChunk::text(12, 15));
    EXPECT_EQ(RichtextChunk::unknown(9).slice(2, 5), RichtextChunk::unknown(3));
    EXPECT_EQ(RichtextChunk::move_anchor().slice(0, 1), RichtextChunk::move_anchor());
    // The inner catch checks the message and then rethrows, because EXPECT_THROW passes only if
    // the exception leaves the block.
    EXPECT_THROW(
        {
            try {
                (void)RichtextChunk::text(0, 3).slice(0, 4);
            } catch (const FatalError& e) {
                EXPECT_STREQ(e.what(), "assertion failed: range.len() <= self.len()");
                throw;
            }
        },
        FatalError);

    RichtextChunk a = RichtextChunk::text(0, 3);
    // Ranges are half-open, so 0..3 is continued by a chunk starting at 3, while a start at 4
    // leaves a gap.
    EXPECT_TRUE(a.can_merge(RichtextChunk::text(3, 4)));
    EXPECT_FALSE(a.can_merge(RichtextChunk::text(4, 5)));
    a.merge(RichtextChunk::text(3, 4));
    EXPECT_EQ(a, RichtextChunk::text(0, 4));
    RichtextChunk u = RichtextChunk::unknown(2);
    ASSERT_TRUE(u.can_merge(RichtextChunk::unknown(3)));
    u.merge(RichtextChunk::unknown(3));
    EXPECT_EQ(u.len(), 5u);
    // Two equal move anchors do not join, which keeps an anchor one atom long.
    EXPECT_FALSE(RichtextChunk::move_anchor().can_merge(RichtextChunk::move_anchor()));
    EXPECT_FALSE(RichtextChunk::text(0, 1).can_merge(RichtextChunk::unknown(1)));
}

TEST(Status, DebugFormAndActivation) {
    EXPECT_EQ(debug_string(Status{false, 1}), "Status { future: false, delete_times: 1 }");
    EXPECT_TRUE((Status{false, 0}).is_activated());
    EXPECT_FALSE((Status{true, 0}).is_activated());
    EXPECT_FALSE((Status{false, 2}).is_activated());
}

TEST(FugueSpan, SliceMovesIdsAndLeftOrigin) {
    FugueSpan s = text_span(4, 100, 10, 50, 56);
    s.origin_left = compact_id(ID{9, 9});
    s.origin_right = compact_id(ID{8, 8});
    // Cutting at offset 2 moves lamport to 100 + 2 and counter to 10 + 2. The left origin becomes
    // the atom just before the cut, counter 11, since inside a run each atom follows its
    // predecessor; the right origin is shared by the whole run.
    FugueSpan mid = s.slice(2, 5);
    EXPECT_EQ(mid.id, (IdFull{4, 102, 12}));
    EXPECT_EQ(mid.real_id->to_id(), (ID{4, 12}));
    EXPECT_EQ(mid.origin_left->to_id(), (ID{4, 11}));
    EXPECT_EQ(mid.origin_right->to_id(), (ID{8, 8}));
    EXPECT_EQ(mid.content, RichtextChunk::text(52, 55));
    // A slice from offset 0 still begins with the first atom, so it keeps the original left
    // origin.
    EXPECT_EQ(s.slice(0, 2).origin_left->to_id(), (ID{9, 9}));

    FugueSpan left = s;
    // The first four atoms stay in left and the other two are returned.
    FugueSpan right = left.split(4);
    EXPECT_EQ(left.len(), 4u);
    EXPECT_EQ(right.len(), 2u);
    EXPECT_TRUE(left.can_merge(right));
    left.merge(right);
    EXPECT_EQ(left, s);
}

TEST(FugueSpan, MergeNeedsEveryFieldToContinue) {
    const FugueSpan a = text_span(1, 0, 0, 0, 3);
    FugueSpan b = text_span(1, 3, 3, 3, 5);
    // The last atom of a has counter 2, so b continues it only with that atom as its left origin.
    // The assertion below makes sure that a later refusal comes from the single field a case
    // changes.
    b.origin_left = compact_id(ID{1, 2});
    ASSERT_TRUE(a.can_merge(b));

    struct Case {
        const char* what;
        void (*change)(FugueSpan&);
    };
    const Case cases[] = {
        {"other peer", [](FugueSpan& x) { x.id.peer = 2; }},
        {"lamport gap", [](FugueSpan& x) { x.id.lamport = 4; }},
        {"counter gap", [](FugueSpan& x) { x.id.counter = 4; }},
        {"left origin elsewhere", [](FugueSpan& x) { x.origin_left = compact_id(ID{1, 1}); }},
        {"no left origin", [](FugueSpan& x) { x.origin_left.reset(); }},
        {"other right origin", [](FugueSpan& x) { x.origin_right = compact_id(ID{3, 3}); }},
        {"content gap", [](FugueSpan& x) { x.content = RichtextChunk::text(4, 6); }},
        {"deleted", [](FugueSpan& x) { x.status.delete_times = 1; }},
        {"future", [](FugueSpan& x) { x.status.future = true; }},
        {"diff status", [](FugueSpan& x) { x.diff_status = Status{}; }},
        {"real id gap", [](FugueSpan& x) { x.real_id = compact_id(ID{1, 7}); }},
        {"no real id", [](FugueSpan& x) { x.real_id.reset(); }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps the changes from adding up.
        FugueSpan x = b;
        c.change(x);
        EXPECT_FALSE(a.can_merge(x)) << c.what;
    }
}

TEST(FugueSpan, DebugForm) {
    FugueSpan s = text_span(1, 2, 3, 0, 1);
    EXPECT_EQ(debug_string(s),
              "FugueSpan { id: IdFull { peer: 1, lamport: 2, counter: 3 }, real_id: Some(CompactId { peer: 1, counter: 3 }), "
              "status: Status { future: false, delete_times: 0 }, diff_status: None, origin_left: None, origin_right: None, "
              "content: RichtextChunk { value: Text(0..1) } }");
}

// Ids at the edges of what a compact id holds stay distinct from none and from each other.
TEST(OptionalCompactId, HoldsEveryStorableIdApartFromNone) {
    // The counters run from the lowest 32-bit value to one below the highest. The lowest is
    // written as a subtraction because 2147483648 does not fit an int.
    const ID ids[] = {{0, 0}, {0, -1}, {kPeerIdMax, 2147483646}, {7, -2147483647 - 1}, {7, 1}};
    OptionalCompactId none;
    EXPECT_FALSE(none.has_value());
    EXPECT_EQ(none, OptionalCompactId(std::nullopt));
    for (const ID& id : ids) {
        const OptionalCompactId held = compact_id(id);
        ASSERT_TRUE(held.has_value()) << debug_string(id);
        EXPECT_EQ((*held).to_id(), id);
        EXPECT_EQ(held->peer(), id.peer);
        EXPECT_NE(held, none);
        // Compares every pair, so two different ids that were stored alike would show up here.
        for (const ID& other : ids) EXPECT_EQ(held == OptionalCompactId(compact_id(other)), id == other);
        OptionalCompactId cleared = held;
        cleared.reset();
        EXPECT_EQ(cleared, none);
    }
}

}  // namespace
}  // namespace vesk
