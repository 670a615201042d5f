/*
 * Checks how list operations join into runs and are cut back into parts. One helper builds delete
 * operations and another reads the span inside one; the merge tests ask can_merge first, then call
 * merge_run, which changes the left operation in place, and compare the result with a literal.
 * slice takes a half-open range of atoms and gives a new operation. Deletes, inserts, text and
 * one-atom kinds come in turn, then counter limits and debug text.
 */
#include "vesk/history/change/list_op.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

// A negative len makes a run that goes down from pos: pos 9 with len -3 covers 9, 8 and 7. The
// counter is the lowest of the run, so in a backward run it belongs to the last position, not to
// pos.
ListOp del(PeerID peer, Counter c, std::int64_t pos, std::int64_t len) {
    return ListOp(DeleteSpanWithId{ID{peer, c}, DeleteSpan{pos, len}});
}

// The pointer from get_if is not checked, so op must hold a Delete. The reference leads into op
// and must not outlive it.
const DeleteSpanWithId& span_of(const ListOp& op) { return op.get_if<ListOp::Delete>()->span; }

TEST(ListOpRuns, SingleDeletionsMergeForwardAndBackward) {
    ListOp fwd = del(1, 10, 4, 1);
    ASSERT_TRUE(fwd.can_merge(del(1, 11, 4, 1)));
    fwd.merge_run(del(1, 11, 4, 1));
    EXPECT_EQ(span_of(fwd), (DeleteSpanWithId{ID{1, 10}, DeleteSpan{4, 2}}));

    // Going backward, the operation merged in has the lower counter, so the id moves from 11 to 10
    // while pos stays at 4.
    ListOp back = del(1, 11, 4, 1);
    ASSERT_TRUE(back.can_merge(del(1, 10, 3, 1)));
    back.merge_run(del(1, 10, 3, 1));
    EXPECT_EQ(span_of(back), (DeleteSpanWithId{ID{1, 10}, DeleteSpan{4, -2}}));
}

// The eight rows of the delete-merge table, each with its position and id rule, and a
// near miss of each that must not merge.
TEST(ListOpRuns, DeleteMergeTable) {
    // wrong_id repeats other with its counter off by one, so only the id rule can refuse it.
    struct Row {
        const char* name;
        ListOp self;
        ListOp other;
        DeleteSpanWithId merged;
        ListOp wrong_id;
    };
    const Row rows[] = {
        {"single, single forward", del(1, 5, 7, 1), del(1, 6, 7, 1), {ID{1, 5}, {7, 2}}, del(1, 7, 7, 1)},
        {"single, single backward", del(1, 6, 7, 1), del(1, 5, 6, 1), {ID{1, 5}, {7, -2}}, del(1, 4, 6, 1)},
        {"single, forward run", del(1, 5, 7, 1), del(1, 6, 7, 3), {ID{1, 5}, {7, 4}}, del(1, 7, 7, 3)},
        {"single, backward run", del(1, 9, 7, 1), del(1, 6, 6, -3), {ID{1, 6}, {7, -4}}, del(1, 5, 6, -3)},
        {"forward run, single", del(1, 5, 7, 3), del(1, 8, 7, 1), {ID{1, 5}, {7, 4}}, del(1, 9, 7, 1)},
        {"backward run, single", del(1, 6, 9, -3), del(1, 5, 6, 1), {ID{1, 5}, {9, -4}}, del(1, 4, 6, 1)},
        {"forward, forward", del(1, 5, 7, 3), del(1, 8, 7, 2), {ID{1, 5}, {7, 5}}, del(1, 9, 7, 2)},
        {"backward, backward", del(1, 6, 9, -3), del(1, 4, 6, -2), {ID{1, 4}, {9, -5}}, del(1, 3, 6, -2)},
    };
    // Example, backward run then single: counters 6 to 8 cover positions 9, 8, 7, so the next must
    // be counter 5 at position 6, giving id 5 and length -4.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(r.self.can_merge(r.other));
        EXPECT_FALSE(r.self.can_merge(r.wrong_id));
        ListOp m = r.self;
        m.merge_run(r.other);
        EXPECT_EQ(span_of(m), r.merged);
        // Another peer never continues the run.
        const DeleteSpanWithId& o = span_of(r.other);
        EXPECT_FALSE(r.self.can_merge(del(2, o.id_start.counter, o.span.pos, o.span.signed_len)));
    }
}

TEST(ListOpRuns, ForwardAndBackwardRunsNeverMerge) {
    // Counters 2 to 4 do touch 5 here, so the opposite directions alone must prevent the merge.
    EXPECT_FALSE(del(1, 5, 7, 3).can_merge(del(1, 2, 7, -3)));
    EXPECT_FALSE(del(1, 6, 9, -3).can_merge(del(1, 9, 6, 2)));
}

TEST(ListOpRuns, SlicingDeletionRuns) {
    ListOp back = del(1, 20, 9, -3);
    // Cutting a backward run from the front lowers pos and keeps the low id: atoms 1 and 2 sit at
    // 8 and 7 with counters 21 and 20.
    EXPECT_EQ(span_of(back.slice(1, 3)), (DeleteSpanWithId{ID{1, 20}, DeleteSpan{8, -2}}));
    EXPECT_EQ(span_of(back.slice(0, 1)), (DeleteSpanWithId{ID{1, 22}, DeleteSpan{9, -1}}));
    ListOp fwd = del(1, 40, 2, 5);
    // In a forward run the id moves by 2 and pos stays, since each deletion pulls the next element
    // to the same place.
    EXPECT_EQ(span_of(fwd.slice(2, 5)), (DeleteSpanWithId{ID{1, 42}, DeleteSpan{2, 3}}));
}

TEST(ListOpRuns, UnknownInsertsStayUnknown) {
    ListOp ins(ListOp::Insert{SliceRange{UNKNOWN_START, 0x80000004u}, 10});
    const ListOp cut_op = ins.slice(1, 3);
    const auto* cut = cut_op.get_if<ListOp::Insert>();
    // The cut does not shift the start by one: an unknown range restarts at UNKNOWN_START and only
    // its length shows, while pos moves on as usual.
    EXPECT_EQ(cut->slice, (SliceRange{UNKNOWN_START, 0x80000001u}));
    EXPECT_EQ(cut->pos, 11u);

    ListOp a(ListOp::Insert{SliceRange::unknown(2), 0});
    ListOp b(ListOp::Insert{SliceRange::unknown(3), 2});
    ASSERT_TRUE(a.can_merge(b));
    a.merge_run(b);
    EXPECT_EQ(a.get_if<ListOp::Insert>()->slice, SliceRange::unknown(5));
    // A known range never continues an unknown one.
    EXPECT_FALSE(a.can_merge(ListOp(ListOp::Insert{SliceRange{UNKNOWN_START + 5, UNKNOWN_START + 6}, 5})));
}

TEST(ListOpRuns, KnownInsertsMergeWhenAdjacent) {
    ListOp a(ListOp::Insert{SliceRange{0, 3}, 4});
    // Three atoms at position 4 end at 7, so position 8 leaves a gap; the next line has the right
    // position but skips slice index 3.
    EXPECT_FALSE(a.can_merge(ListOp(ListOp::Insert{SliceRange{3, 5}, 8})));
    EXPECT_FALSE(a.can_merge(ListOp(ListOp::Insert{SliceRange{4, 5}, 7})));
    ASSERT_TRUE(a.can_merge(ListOp(ListOp::Insert{SliceRange{3, 5}, 7})));
    a.merge_run(ListOp(ListOp::Insert{SliceRange{3, 5}, 7}));
    EXPECT_EQ(a.get_if<ListOp::Insert>()->slice, (SliceRange{0, 5}));
    EXPECT_EQ(a.atom_len(), 5u);
    // A reversed range counts as empty; a plain unsigned 3 - 5 would wrap to a huge length.
    EXPECT_EQ(ListOp(ListOp::Insert{SliceRange{5, 3}, 0}).atom_len(), 0u);
}

TEST(ListOpRuns, TextSlicesCutOnCharacterBoundaries) {
    AppendBuffer buf;
    ASSERT_TRUE(buf.append(std::string_view("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")).has_value());
    ListOp text(ListOp::InsertText{buf.slice(0, 10), 0, 4, 0});
    // Slice bounds count characters, not bytes. The four characters take 1, 2, 3 and 4 bytes, so
    // characters 1 to 3 are bytes 1 to 6.
    const ListOp cut_op = text.slice(1, 3);
    const auto* cut = cut_op.get_if<ListOp::InsertText>();
    EXPECT_EQ(cut->slice.start(), 1u);
    EXPECT_EQ(cut->slice.end(), 6u);
    EXPECT_EQ(cut->unicode_start, 1u);
    EXPECT_EQ(cut->unicode_len, 2u);
    EXPECT_EQ(cut->pos, 1u);
    const ListOp last = text.slice(3, 4);
    EXPECT_EQ(last.get_if<ListOp::InsertText>()->slice.text(), "\xF0\x9F\x98\x80");
    EXPECT_THROW(text.slice(2, 5), FatalError);

    AppendBuffer ascii;
    ASSERT_TRUE(ascii.append(std::string_view("hello")).has_value());
    const ListOp a_op = ListOp(ListOp::InsertText{ascii.slice(0, 5), 0, 5, 0}).slice(1, 4);
    const auto* a = a_op.get_if<ListOp::InsertText>();
    EXPECT_EQ(a->slice.text(), "ell");
}

TEST(ListOpRuns, TextInDifferentBuffersNeverMerges) {
    AppendBuffer one;
    AppendBuffer two;
    ASSERT_TRUE(one.append(std::string_view("ab")).has_value());
    ASSERT_TRUE(two.append(std::string_view("ab")).has_value());
    ListOp a(ListOp::InsertText{one.slice(0, 1), 0, 1, 0});
    EXPECT_TRUE(a.can_merge(ListOp(ListOp::InsertText{one.slice(1, 2), 1, 1, 1})));
    // Offsets and positions fit as in the line above; only the buffer differs, and bytes of two
    // buffers cannot form one slice.
    EXPECT_FALSE(a.can_merge(ListOp(ListOp::InsertText{two.slice(1, 2), 1, 1, 1})));
}

TEST(ListOpRuns, OneAtomKindsOnlyCutWhole) {
    ListOp mv(ListOp::Move{1, IdLp{2, 3}, 4});
    EXPECT_EQ(mv.slice(0, 1), mv);
    EXPECT_FALSE(mv.can_merge(mv));
    try {
        (void)mv.slice(0, 2);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "assertion failed: from == 0 && to == 1");
    }
    EXPECT_FALSE(ListOp(ListOp::StyleEnd{}).can_merge(ListOp(ListOp::StyleEnd{})));
}

TEST(ListOpRuns, CountersNearTheLimitSaturate) {
    const Counter max = std::numeric_limits<Counter>::max();
    ListOp fwd = del(1, max - 1, 0, 5);
    EXPECT_EQ(span_of(fwd.slice(3, 5)).id_start.counter, max);
    // With saturating addition max + 1 is max again, so without a guard this operation would seem
    // to follow itself.
    EXPECT_FALSE(del(1, max, 0, 1).can_merge(del(1, max, 0, 1)));
    EXPECT_EQ(counter_add_saturating(max, 10), max);
    // Runs never merge past 2^31 atoms.
    ListOp big(ListOp::Insert{SliceRange::unknown(0x40000000u), 0});
    // Two halves of 2^30 make exactly 2^31 and are already refused; one atom less, 2^31 - 1, is
    // accepted.
    EXPECT_FALSE(big.can_merge(ListOp(ListOp::Insert{SliceRange::unknown(0x40000000u), 0x40000000u})));
    EXPECT_TRUE(big.can_merge(ListOp(ListOp::Insert{SliceRange::unknown(0x3FFFFFFFu), 0x40000000u})));
    EXPECT_EQ(counter_add_saturating(std::numeric_limits<Counter>::min(), -10), std::numeric_limits<Counter>::min());
}

TEST(ListOpRuns, DebugForms) {
    EXPECT_EQ(debug_string(DeleteSpan{4, -2}), "DeleteSpan { pos: 4, signed_len: -2 }");
    EXPECT_EQ(debug_string(DeleteSpanWithId{ID{12, 7}, DeleteSpan{4, 2}}),
              "DeleteSpanWithId { id_start: 7@12, span: DeleteSpan { pos: 4, signed_len: 2 } }");
    EXPECT_EQ(debug_string(TextStyleInfo{6}), "TextStyleInfo { data: 0b110, expand_before: true, expand_after: true }");
}

}  // namespace
}  // namespace vesk
