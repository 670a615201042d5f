/*
 * Checks how changes and their ops are cut, joined, summarised and measured. Small builders at the
 * top make ops and changes with chosen counters, and the tests compare the results with values
 * worked out by hand. Slicing is tested through the ChangeCut fixture, joining of ops through
 * push_op, and joining of whole changes through can_absorb. Later tests pin the numeric tags,
 * sizes and mode codes. The last test ties slicing and push_op together by cutting a mixed change
 * at random points and pushing the parts back together.
 */
#include "vesk/history/change/change.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

#include "vesk/history/change/modes.hpp"
#include "vesk/history/change/summary.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

const ContainerIdx kText = ContainerIdx::from_index_and_type(1, ContainerType::Text);
// Same type as kText but another index, so a test can vary the container alone.
const ContainerIdx kOtherText = ContainerIdx::from_index_and_type(2, ContainerType::Text);
const ContainerIdx kMap = ContainerIdx::from_index_and_type(3, ContainerType::Map);
const ContainerIdx kList = ContainerIdx::from_index_and_type(4, ContainerType::List);

// Turns an expected FatalError into its message. If f returns normally the marker text comes back,
// so the comparison fails legibly; other exceptions pass through to the test runner.
std::string fatal_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "(no stop)";
}

CrdtOp map_set(Counter c, const char* key) { return CrdtOp(c, kMap, MapKeySet{InternalString(key), VeskValue(1)}); }

// The byte range picks the text from buf, unicode_start and unicode_len describe the same piece in
// characters, and pos is where it goes in the container. For ASCII text the byte and character
// numbers agree.
CrdtOp text_op(const AppendBuffer& buf, Counter c, ContainerIdx idx, std::uint32_t byte_start, std::uint32_t byte_end,
               std::uint32_t unicode_start, std::uint32_t unicode_len, std::uint32_t pos) {
    return CrdtOp(c, idx, ListOp::InsertText{buf.slice(byte_start, byte_end), unicode_start, unicode_len, pos});
}

// Adds the ops directly rather than through push_op, so they stay separate as listed. The caller
// has to supply counters that follow on from c.
CrdtChange change_of(PeerID peer, Counter c, Lamport lamport, std::vector<CrdtOp> ops) {
    CrdtChange ch;
    ch.id = ID{peer, c};
    ch.lamport = lamport;
    for (CrdtOp& op : ops) ch.ops.push_back(std::move(op));
    return ch;
}

class ChangeCut : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(buf.append(std::string_view("hello")).has_value()); }
    // "hello" at counters 10–14, a map set at 15.
    CrdtChange sample() {
        CrdtChange ch = change_of(7, 10, 100, {});
        ch.ops.push_back(text_op(buf, 10, kText, 0, 5, 0, 5, 0));
        ch.ops.push_back(map_set(15, "k"));
        // Two ids, neither of peer 7, so that kept deps cannot be mistaken for the single id that
        // a later cut gets.
        ch.deps = Frontiers::from_ids(std::vector<ID>{ID{1, 3}, ID{2, 4}});
        ch.timestamp = 55;
        ch.commit_msg = CommitMessage::make("msg");
        return ch;
    }
    AppendBuffer buf;
};

TEST_F(ChangeCut, DepsKeptFromZeroAndSingleIdLater) {
    CrdtChange ch = sample();
    EXPECT_EQ(ch.atom_len(), 6u);
    EXPECT_EQ(ch.slice(0, 2).deps, ch.deps);
    // Offset 2 is counter 12, so the cut depends on the id just before it, counter 11 of the same
    // peer.
    EXPECT_EQ(ch.slice(2, 4).deps, Frontiers(ID{7, 11}));
    EXPECT_EQ(ch.slice(0, 6), ch);
}

TEST_F(ChangeCut, CutInsideTextAndOverTheMapSet) {
    CrdtChange ch = sample();
    // Offset 3 falls inside the text op: counter 10 + 3 = 13, lamport 100 + 3 = 103, and "lo" is
    // left of "hello". The map set at 15 is taken whole.
    CrdtChange cut = ch.slice(3, 6);
    EXPECT_EQ(cut.id, (ID{7, 13}));
    EXPECT_EQ(cut.lamport, 103u);
    EXPECT_EQ(cut.timestamp, 55);
    // The cut shares the message object instead of copying its text.
    EXPECT_TRUE(Rc<std::string>::ptr_eq(cut.commit_msg, ch.commit_msg));
    ASSERT_EQ(cut.ops.size(), 2u);
    const auto* text = cut.ops[0].content.as_list()->get_if<ListOp::InsertText>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(cut.ops[0].counter, 13);
    EXPECT_EQ(text->slice.text(), "lo");
    EXPECT_EQ(text->unicode_start, 3u);
    EXPECT_EQ(cut.ops[1].counter, 15);
    EXPECT_EQ(cut.ops[1].content.tag(), 7);
}

TEST_F(ChangeCut, BadRangesStop) {
    CrdtChange ch = sample();
    // An empty range is refused just like a reversed one, since from must be below to.
    EXPECT_EQ(fatal_text([&] { (void)ch.slice(2, 2); }), "assertion failed: from < to");
    // The change has 6 atoms, so 6 is the highest end allowed.
    EXPECT_EQ(fatal_text([&] { (void)ch.slice(2, 7); }), "assertion failed: to <= self.atom_len()");
}

TEST_F(ChangeCut, LongOpListsAreFoundByBisection) {
    CrdtChange ch = change_of(1, 0, 0, {});
    for (Counter c = 0; c < 40; ++c) ch.ops.push_back(map_set(c, "k"));
    // Guards the setup: the list must have outgrown its inline storage for this test to cover the
    // long form.
    ASSERT_TRUE(ch.ops.is_on_heap());
    // Starts run 0, 7, up to 35, and 35 + 3 still lies within the 40 atoms. Each op is one atom
    // long, so an op's counter equals its offset.
    for (std::uint64_t from = 0; from < 40; from += 7) {
        CrdtChange cut = ch.slice(from, from + 3);
        ASSERT_EQ(cut.ops.size(), 3u);
        EXPECT_EQ(cut.ops[0].counter, static_cast<Counter>(from));
    }
}

TEST(PushOp, TypedCharactersMergeIntoOneOp) {
    AppendBuffer buf;
    ASSERT_TRUE(buf.append(std::string_view("ab")).has_value());
    OpList ops;
    // push_op returns false when the op is added as a new entry and true when it is merged into
    // the last one.
    EXPECT_FALSE(push_op(ops, text_op(buf, 4, kText, 0, 1, 0, 1, 4)));
    // Continues the first op in every respect: counter 4 + 1, the next byte and character of the
    // buffer, and position 4 + 1.
    EXPECT_TRUE(push_op(ops, text_op(buf, 5, kText, 1, 2, 1, 1, 5)));
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_FALSE(ops.is_on_heap());
    const auto* t = ops[0].content.as_list()->get_if<ListOp::InsertText>();
    EXPECT_EQ(t->unicode_len, 2u);
    EXPECT_EQ(t->slice.text(), "ab");
}

TEST(PushOp, OtherContainerOrCounterGapStaysApart) {
    AppendBuffer buf;
    ASSERT_TRUE(buf.append(std::string_view("ab")).has_value());
    OpList other;
    push_op(other, text_op(buf, 4, kText, 0, 1, 0, 1, 4));
    // Everything but the container would allow a merge.
    EXPECT_FALSE(push_op(other, text_op(buf, 5, kOtherText, 1, 2, 1, 1, 5)));
    EXPECT_EQ(other.size(), 2u);
    OpList gap;
    push_op(gap, text_op(buf, 4, kText, 0, 1, 0, 1, 4));
    // Counter 6 leaves a gap after 4, although the text and the position follow on.
    EXPECT_FALSE(push_op(gap, text_op(buf, 6, kText, 1, 2, 1, 1, 5)));
    EXPECT_EQ(gap.size(), 2u);
}

TEST(OpListTakeExact, MovesTheOpsAndKeepsTheBufferForTheNextOps) {
    AppendBuffer buf;
    ASSERT_TRUE(buf.append(std::string_view("abc")).has_value());
    // One op stays inline on both sides.
    OpList one;
    push_op(one, text_op(buf, 4, kText, 0, 1, 0, 1, 4));
    OpList taken_one = one.take_exact();
    EXPECT_TRUE(one.empty());
    ASSERT_EQ(taken_one.size(), 1u);
    EXPECT_FALSE(taken_one.is_on_heap());

    // Three ops that do not merge: the taken list holds them in order, the source is
    // empty and keeps its buffer, and refilling it gives the same ops again.
    OpList ops;
    // The second round fills the buffer left by the first, which shows that a list is still usable
    // after its ops were taken.
    for (int round = 0; round < 2; ++round) {
        push_op(ops, text_op(buf, 4, kText, 0, 1, 0, 1, 4));
        push_op(ops, text_op(buf, 5, kOtherText, 1, 2, 1, 1, 5));
        push_op(ops, text_op(buf, 7, kText, 2, 3, 2, 1, 7));
        // Read before the take, to compare with what the source keeps afterwards.
        const std::size_t capacity = ops.heap_capacity();
        OpList taken = ops.take_exact();
        EXPECT_TRUE(ops.empty());
        EXPECT_EQ(ops.heap_capacity(), capacity);
        ASSERT_EQ(taken.size(), 3u);
        // The taken list gets room for just its three ops, whatever the source had reserved.
        EXPECT_EQ(taken.heap_capacity(), 3u);
        EXPECT_EQ(taken[0].counter, 4);
        EXPECT_EQ(taken[1].container, kOtherText);
        EXPECT_EQ(taken[2].counter, 7);
        EXPECT_EQ(taken[2].content.as_list()->get_if<ListOp::InsertText>()->slice.text(), "c");
    }
}

TEST(PushOp, DeletionsMergeBothWays) {
    const PeerID p = 9;
    OpList fwd;
    push_op(fwd, CrdtOp(0, kList, DeleteSpanWithId{ID{p, 20}, DeleteSpan{7, 1}}));
    // Deleting forward stays at position 7, because the following element moves into the gap,
    // while the ids rise from 20 to 21.
    EXPECT_TRUE(push_op(fwd, CrdtOp(1, kList, DeleteSpanWithId{ID{p, 21}, DeleteSpan{7, 1}})));
    EXPECT_EQ(fwd[0].content.as_list()->get_if<ListOp::Delete>()->span,
              (DeleteSpanWithId{ID{p, 20}, DeleteSpan{7, 2}}));
    OpList back;
    push_op(back, CrdtOp(0, kList, DeleteSpanWithId{ID{p, 21}, DeleteSpan{7, 1}}));
    // Deleting backward moves from position 7 to 6 and from id 21 to 20. The merged span starts at
    // the lower id, keeps position 7 and shows its direction by the length -2.
    EXPECT_TRUE(push_op(back, CrdtOp(1, kList, DeleteSpanWithId{ID{p, 20}, DeleteSpan{6, 1}})));
    EXPECT_EQ(back[0].content.as_list()->get_if<ListOp::Delete>()->span,
              (DeleteSpanWithId{ID{p, 20}, DeleteSpan{7, -2}}));
}

TEST(PushOp, UnknownInsertsMerge) {
    OpList ops;
    push_op(ops, CrdtOp(0, kList, ListOp::Insert{SliceRange::unknown(2), 0}));
    // Starts at counter 2 and position 2, right where the first insert of length 2 ends, so the
    // joined op has 2 + 3 = 5 atoms.
    EXPECT_TRUE(push_op(ops, CrdtOp(2, kList, ListOp::Insert{SliceRange::unknown(3), 2})));
    EXPECT_EQ(ops[0].atom_len(), 5u);
}

TEST(PushOp, OneAtomKindsNeverMerge) {
    const std::vector<OpContent> contents = {
        ListOp::Move{0, IdLp{1, 1}, 1},
        ListOp::Set{IdLp{1, 1}, VeskValue(2)},
        ListOp::StyleStart{0, 1, InternalString("bold"), VeskValue(true), TextStyleInfo{4}},
        ListOp::StyleEnd{},
        MapKeySet{InternalString("k"), std::nullopt},
        TreeNodeOp{Rc<TreeOp>::make(TreeOp::deletion(TreeID{1, 1}))},
        CounterAdd{1.5},
    };
    for (const OpContent& c : contents) {
        SCOPED_TRACE(debug_string(c));
        OpList ops;
        // The same content is pushed twice with adjacent counters in one container, so nothing but
        // its kind can keep the two apart.
        push_op(ops, CrdtOp(0, kList, c));
        EXPECT_FALSE(push_op(ops, CrdtOp(1, kList, c)));
        EXPECT_EQ(ops.size(), 2u);
    }
}

CrdtChange mergeable_pair_first() {
    CrdtChange a = change_of(5, 0, 0, {map_set(0, "a"), map_set(1, "b")});
    a.timestamp = 100;
    return a;
}
// Fits directly behind mergeable_pair_first: same peer, counter 2 after 0 and 1, and a dependency
// on counter 1. The tests below then spoil one condition at a time.
CrdtChange next_of(const CrdtChange& a, std::int64_t timestamp) {
    CrdtChange b = change_of(5, 2, 2, {map_set(2, "c")});
    b.deps = Frontiers(ID{5, 1});
    b.timestamp = timestamp;
    (void)a;
    return b;
}

constexpr std::int64_t kInterval = 1000;

TEST(ChangeMergeTest, ContiguousChangesOfOnePeerWithinTheInterval) {
    CrdtChange a = mergeable_pair_first();
    EXPECT_TRUE(a.can_absorb(next_of(a, 110), kInterval));
    // The interval is inclusive: 1100 - 100 is exactly 1000 and passes, while 1101 exceeds it by
    // one.
    EXPECT_TRUE(a.can_absorb(next_of(a, 1100), kInterval));
    EXPECT_FALSE(a.can_absorb(next_of(a, 1101), kInterval));
    // The comparison is signed: an earlier timestamp passes.
    EXPECT_TRUE(a.can_absorb(next_of(a, -5000), kInterval));
    EXPECT_FALSE(a.can_absorb(next_of(a, std::numeric_limits<std::int64_t>::max()), kInterval));
}

TEST(ChangeMergeTest, MessagesMustAgree) {
    CrdtChange a = mergeable_pair_first();
    CrdtChange b = next_of(a, 110);
    b.commit_msg = CommitMessage::make("x");
    // A message on one side alone already prevents the join.
    EXPECT_FALSE(a.can_absorb(b, kInterval));
    a.commit_msg = CommitMessage::make("y");
    EXPECT_FALSE(a.can_absorb(b, kInterval));
    // Made separately from b's message, so equal text is enough.
    a.commit_msg = CommitMessage::make("x");
    EXPECT_TRUE(a.can_absorb(b, kInterval));
}

TEST(ChangeMergeTest, DepsMustBeOneIdOfThePeer) {
    CrdtChange a = mergeable_pair_first();
    CrdtChange other_peer = next_of(a, 110);
    other_peer.deps = Frontiers(ID{6, 1});
    EXPECT_FALSE(a.can_absorb(other_peer, kInterval));
    CrdtChange none = next_of(a, 110);
    none.deps = Frontiers();
    EXPECT_FALSE(a.can_absorb(none, kInterval));
    CrdtChange map_form = next_of(a, 110);
    // Contains the right id, counter 1 of peer 5, but the second id makes it more than a plain
    // continuation.
    map_form.deps = Frontiers::from_ids(std::vector<ID>{ID{5, 1}, ID{6, 0}});
    ASSERT_TRUE(map_form.deps.is_map());
    EXPECT_FALSE(a.can_absorb(map_form, kInterval));
    CrdtChange gap = next_of(a, 110);
    // Counter 3 leaves 2 unused, while the deps still point at the right id.
    gap.id.counter = 3;
    EXPECT_FALSE(a.can_absorb(gap, kInterval));
    CrdtChange peer = next_of(a, 110);
    peer.id.peer = 6;
    EXPECT_FALSE(a.can_absorb(peer, kInterval));
}

TEST(ChangeMergeTest, ContentLengthCountsTheLastOp) {
    // Ops at counters 3 (a map set) … 7 (a five-value insert): length 9, next at 12.
    CrdtChange a = change_of(5, 3, 0, {map_set(3, "a"), map_set(4, "b"), map_set(5, "c"), map_set(6, "d")});
    a.ops.push_back(CrdtOp(7, kList, ListOp::Insert{SliceRange{0, 5}, 0}));
    // Counters 3 to 6 give four atoms and the insert at 7 adds five, so the length is 9 and the
    // next free counter is 3 + 9 = 12.
    EXPECT_EQ(a.content_len(), 9u);
    CrdtChange next = change_of(5, 12, 9, {map_set(12, "e")});
    next.deps = Frontiers(ID{5, 11});
    EXPECT_TRUE(a.can_absorb(next, kInterval));
    // Counter 11 is still the last atom of the insert, so this change would overlap it.
    next.id.counter = 11;
    EXPECT_FALSE(a.can_absorb(next, kInterval));
    EXPECT_EQ(CrdtChange{}.content_len(), 0u);
}

TEST(ChangeMergeTest, AtomicContentsCutOnlyWhole) {
    OpContent set = MapKeySet{InternalString("k"), VeskValue(1)};
    EXPECT_EQ(set.slice(0, 1), set);
    // A map set is one atom, so 0 to 1 is the one range it accepts.
    EXPECT_EQ(fatal_text([&] { (void)set.slice(0, 2); }), "assertion failed: from == 0 && to == 1");
}

TEST(ChangeSummaryTest, LengthsAndSharedParts) {
    AppendBuffer buf;
    ASSERT_TRUE(buf.append(std::string_view("hello")).has_value());
    EXPECT_EQ(ChangeSummary::from_change(change_of(1, 10, 0, {text_op(buf, 10, kText, 0, 5, 0, 5, 0)})).len, 5);
    // The deletion runs backward with length -3 and counts as three atoms; with the map set that
    // makes 4.
    EXPECT_EQ(ChangeSummary::from_change(
                  change_of(1, 0, 0, {map_set(0, "k"), CrdtOp(1, kList, DeleteSpanWithId{ID{1, 0}, DeleteSpan{5, -3}})}))
                  .len,
              4);
    EXPECT_EQ(ChangeSummary::from_change(change_of(1, 0, 0, {})).len, 0);

    // Outlives the change it is made from, so the checks below show that the summary holds on to
    // its deps and message by itself.
    ChangeSummary kept;
    {
        CrdtChange ch = change_of(1, 4, 9, {map_set(4, "k")});
        ch.deps = Frontiers::from_ids(std::vector<ID>{ID{2, 3}, ID{3, 4}});
        ch.commit_msg = CommitMessage::make("saved");
        ch.timestamp = 77;
        kept = ChangeSummary::from_change(ch);
    }
    EXPECT_EQ(kept.id, (ID{1, 4}));
    EXPECT_EQ(kept.lamport, 9u);
    EXPECT_EQ(kept.timestamp, 77);
    EXPECT_EQ(*kept.message, "saved");
    EXPECT_EQ(kept.deps, Frontiers::from_ids(std::vector<ID>{ID{2, 3}, ID{3, 4}}));
}

TEST(OpRecords, TagsAndStorageSizes) {
    AppendBuffer buf;
    ASSERT_TRUE(buf.append(std::string_view("abc")).has_value());
    struct Row {
        OpContent content;
        std::uint8_t tag;
        std::size_t size;
    };
    // The tags are written out as numbers so that reordering the content kinds fails here. Counter
    // ops and unknown contents share tag 9.
    const Row rows[] = {
        {ListOp::InsertText{buf.slice(0, 3), 0, 3, 0}, 1, 3},
        {DeleteSpanWithId{ID{1, 1}, DeleteSpan{0, 1}}, 2, 8},
        {ListOp::Move{0, IdLp{1, 1}, 1}, 3, 8},
        {ListOp::Set{IdLp{1, 1}, VeskValue(1)}, 4, 7},
        {ListOp::StyleStart{0, 1, InternalString("b"), VeskValue(true), TextStyleInfo{}}, 5, 10},
        {ListOp::StyleEnd{}, 6, 1},
        {MapKeySet{InternalString("k"), std::nullopt}, 7, 3},
        {TreeNodeOp{Rc<TreeOp>::make(TreeOp::deletion(TreeID{1, 1}))}, 8, 8},
        {CounterAdd{1.0}, 9, 4},
        {UnknownContent{3, Rc<OpaqueOpValue>::make(OpaqueOpValue{20, {1, 2}, std::nullopt})}, 9, 6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(debug_string(r.content));
        EXPECT_EQ(r.content.tag(), r.tag);
        EXPECT_EQ(list_op_storage_size(r.content, ContainerType::Text), r.size);
    }
    // The size of an insert depends on the container: the same five values count 20 in both list
    // kinds and 5 in text, and a map refuses them.
    OpContent ins = ListOp::Insert{SliceRange{0, 5}, 0};
    EXPECT_EQ(ins.tag(), 0);
    EXPECT_EQ(list_op_storage_size(ins, ContainerType::List), 20u);
    EXPECT_EQ(list_op_storage_size(ins, ContainerType::MovableList), 20u);
    EXPECT_EQ(list_op_storage_size(ins, ContainerType::Text), 5u);
    EXPECT_THROW(list_op_storage_size(ins, ContainerType::Map), FatalError);
}

// A tree op held inside an op's content reads back as it was written, for every kind,
// parent and key form (none, inline, shared), and costs the content no extra size.
TEST(OpRecords, TreeOpsKeepEveryFieldInsideTheContent) {
    const FractionalIndex short_key = FractionalIndex::default_key();
    const FractionalIndex long_key = FractionalIndex::from_stored(ByteVec(40, 0x81));
    // A peer near the top of its range and a negative counter, so that dropped high bits or a lost
    // sign would show up in the comparison.
    const TreeID node{0xFFFF'FFFF'FFFF'FFFEull, -7};
    // Covers create, move and delete with root, node and deleted parents, and ends with a move
    // that has no key.
    const std::vector<TreeOp> ops = {
        TreeOp::create(TreeID{1, 2}, TreeParent::root(), short_key),
        TreeOp::create(TreeID{3, 0x7FFFFFFE}, TreeParent::node(node), long_key),
        TreeOp::move(node, TreeParent::node(TreeID{9, 3}), short_key),
        TreeOp::move(TreeID{4, 5}, TreeParent::deleted(), long_key),
        TreeOp::move(TreeID{4, 6}, TreeParent::node(kDeletedTreeRoot), short_key),
        TreeOp::deletion(TreeID{1, 1}),
        TreeOp{TreeOpKind::Move, TreeID{2, 2}, TreeParent::root(), std::nullopt},
    };
    for (const TreeOp& op : ops) {
        SCOPED_TRACE(debug_string(op));
        const OpContent content(TreeNodeOp{op});
        const TreeNodeOp* t = content.as_tree();
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(static_cast<bool>(t->op));
        // The op is read as a whole, through the single-field accessors and as a shared copy; all
        // of them must agree with the original.
        EXPECT_EQ(*t->op, op);
        EXPECT_EQ(t->op->target, op.target);
        EXPECT_EQ(t->op.target(), op.target);
        EXPECT_EQ(t->op.kind(), op.kind);
        EXPECT_EQ(*t->op.shared(), op);
        const OpContent copy = content;
        EXPECT_EQ(copy, content);
    }
    EXPECT_NE(OpContent(TreeNodeOp{ops[0]}), OpContent(TreeNodeOp{ops[1]}));
    // A default TreeNodeOp holds no op, and printing it must still work.
    EXPECT_FALSE(static_cast<bool>(TreeNodeOp{}.op));
    EXPECT_EQ(debug_string(OpContent(TreeNodeOp{})), "TreeNodeOp(None)");
    // Allows the content at most 8 bytes beyond the size of ListOp, so a larger alternative stops
    // the build.
    static_assert(sizeof(OpContent) <= sizeof(ListOp) + 8);
}

TEST(OpRecords, ContextOpBorrowsWholeOpsAndCutsParts) {
    AppendBuffer buf;
    ASSERT_TRUE(buf.append(std::string_view("hello")).has_value());
    CrdtChange ch = change_of(3, 10, 50, {text_op(buf, 10, kText, 0, 5, 0, 5, 0), map_set(15, "k")});
    ch.timestamp = 9;
    ContextOp whole = ContextOp::from_change(ch.ops[1], ch);
    // The op stands 15 - 10 = 5 atoms into the change, so its lamport is 50 + 5.
    EXPECT_EQ(whole.lamport, 55u);
    EXPECT_EQ(whole.peer, 3u);
    EXPECT_EQ(whole.timestamp, 9);
    EXPECT_TRUE(whole.op().is_borrowed());
    // Same address, so a whole op is handed out without a copy.
    EXPECT_EQ(&*whole.op(), &ch.ops[1]);

    ContextOp part = ContextOp::from_change(ch.ops[0], ch);
    // start and end are offsets within the op. 1 to 3 of "hello" is "el", and the counter becomes
    // 10 + 1 = 11.
    part.start = 1;
    part.end = 3;
    auto cut = part.op();
    EXPECT_FALSE(cut.is_borrowed());
    EXPECT_EQ(cut->counter, 11);
    EXPECT_EQ(cut->content.as_list()->get_if<ListOp::InsertText>()->slice.text(), "el");
}

TEST(Modes, CodesArePinned) {
    const std::pair<DiffMode, std::uint8_t> modes[] = {{DiffMode::Checkout, 0},
                                                       {DiffMode::Import, 1},
                                                       {DiffMode::ImportGreaterUpdates, 2},
                                                       {DiffMode::Linear, 3}};
    // Checked in both directions, so changing a number on one side alone is caught too.
    for (auto [m, code] : modes) {
        EXPECT_EQ(to_code(m), code);
        EXPECT_EQ(diff_mode_from_code(code), m);
    }
    // The first number past the last mode gives no value instead of some default.
    EXPECT_FALSE(diff_mode_from_code(4).has_value());
    EXPECT_EQ(to_string(DiffMode::ImportGreaterUpdates), "ImportGreaterUpdates");
    const std::pair<EventTrigger, std::uint8_t> triggers[] = {
        {EventTrigger::Local, 0}, {EventTrigger::Import, 1}, {EventTrigger::Checkout, 2}};
    for (auto [t, code] : triggers) {
        EXPECT_EQ(to_code(t), code);
        EXPECT_EQ(event_trigger_from_code(code), t);
    }
    EXPECT_FALSE(event_trigger_from_code(3).has_value());
    // The id of the deleted root stands for the deleted parent and an absent parent for the root,
    // so the two must not be mixed up.
    EXPECT_EQ(TreeParent::from_op_parent(kDeletedTreeRoot), TreeParent::deleted());
    EXPECT_EQ(TreeParent::from_op_parent(std::nullopt), TreeParent::root());
    EXPECT_EQ(TreeParent::deleted().to_op_parent(), kDeletedTreeRoot);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// Cutting a change at any point and pushing the two parts' ops back together gives the
// cut of the whole range: slices of runs are runs that merge again.
TEST(ChangeCutModel, AdjacentCutsJoinBack) {
    AppendBuffer buf;
    std::string text;
    // Mixes characters of two, one and four bytes, so byte and character offsets drift apart: 64
    // characters take 149 bytes. A cut that confused the two would give the wrong text.
    for (int i = 0; i < 64; ++i) text += (i % 3 == 0) ? "\xC3\xA9" : (i % 3 == 1) ? "x" : "\xF0\x9F\x98\x80";
    ASSERT_TRUE(buf.append(text).has_value());
    const std::uint32_t text_chars = 64;

    CrdtChange ch;
    ch.id = ID{3, 100};
    ch.lamport = 1000;
    Counter c = 100;
    // Runs of different kinds and containers so that none merges with its neighbour.
    ch.ops.push_back(CrdtOp(c, kText, ListOp::InsertText{buf.slice(0, static_cast<std::uint32_t>(text.size())), 0,
                                                         text_chars, 0}));
    c += static_cast<Counter>(text_chars);
    // A backward run, so cutting and joining are tried against descending positions too.
    ch.ops.push_back(CrdtOp(c, kList, DeleteSpanWithId{ID{9, 40}, DeleteSpan{30, -12}}));
    c += 12;
    ch.ops.push_back(CrdtOp(c, kMap, MapKeySet{InternalString("k"), VeskValue(1)}));
    c += 1;
    ch.ops.push_back(CrdtOp(c, kList, ListOp::Insert{SliceRange{10, 30}, 5}));
    c += 20;
    ch.ops.push_back(CrdtOp(c, kOtherText, DeleteSpanWithId{ID{9, 70}, DeleteSpan{3, 9}}));
    c += 9;
    const std::uint64_t n = ch.atom_len();
    // The runs add up to 64 + 12 + 1 + 20 + 9 = 106 atoms.
    ASSERT_EQ(n, static_cast<std::uint64_t>(c - 100));

    // A fixed seed gives the same cuts on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    for (int round = 0; round < 500; ++round) {
        // Picks a < b < e within n. Keeping a at most n - 2 leaves room for b and keeps the
        // divisor on the next line above zero.
        std::uint64_t a = rng() % (n - 1);
        std::uint64_t b = a + 1 + rng() % (n - a - 1);
        if (b >= n) continue;
        std::uint64_t e = b + 1 + rng() % (n - b);
        if (e > n) e = n;
        CrdtChange whole = ch.slice(a, e);
        CrdtChange left = ch.slice(a, b);
        CrdtChange right = ch.slice(b, e);
        ASSERT_EQ(left.atom_len() + right.atom_len(), whole.atom_len());
        EXPECT_EQ(right.lamport, ch.lamport + b);
        // b is at least 1, so the right part always depends on the atom just before it.
        EXPECT_EQ(right.deps, Frontiers(ID{3, static_cast<Counter>(100 + b - 1)}));
        OpList joined = left.ops;
        // A cut inside a run must heal: offset 70 splits the backward deletion at 64 to 76 into 6
        // and 6, which join to 12 again if the range covers them. A cut between two runs must
        // leave them separate.
        for (const CrdtOp& op : right.ops) push_op(joined, op);
        ASSERT_EQ(joined, whole.ops) << "cut " << a << ".." << b << ".." << e;
    }
}

}  // namespace
}  // namespace vesk
