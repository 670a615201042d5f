// Recording and computing of the per-kind calculators, and what they do with history
// no valid document holds.
#include <gtest/gtest.h>

#include "diff_calc_test_util.hpp"
#include "vesk/history/diff_calc/container_calculator.hpp"

namespace vesk::testutil {
namespace {

VeskValue i64(std::int64_t v) { return VeskValue(v); }

// Stamps compare by Lamport before peer: (6, A) beats (5, B) although B is the greater peer,
// whichever is fed first. A second op at (6, A) is not greater, yet it takes the place of the
// first, so among equals the last one fed wins.
TEST(MapRecording, GreaterStampWinsInEitherOrderAndAnEqualStampReplaces) {
    History h;
    const CrdtOp low = h.set("k", i64(1));
    const CrdtOp high = h.set("k", i64(2));
    const CrdtOp same = h.set("k", i64(3));
    for (int order = 0; order < 2; ++order) {
        MapCalc calc;
        ASSERT_TRUE(calc.begin_pass(*h.log, VersionVector(), DiffMode::Linear).has_value());
        const ContextOp a(&low, B, 0, 5, 0, 1);   // (5, B)
        const ContextOp b(&high, A, 0, 6, 0, 1);  // (6, A): greater by Lamport
        ASSERT_TRUE(calc.record_op(*h.log, order == 0 ? a : b, nullptr).has_value());
        ASSERT_TRUE(calc.record_op(*h.log, order == 0 ? b : a, nullptr).has_value());
        EXPECT_EQ(calc.latest().at("k").value, std::optional<VeskValue>(i64(2)));
        const ContextOp c(&same, A, 0, 6, 0, 1);
        ASSERT_TRUE(calc.record_op(*h.log, c, nullptr).has_value());
        EXPECT_EQ(calc.latest().at("k").value, std::optional<VeskValue>(i64(3)));
    }
    // A checkout pass collects no map writes: latest() stays empty after an op that a linear pass
    // would keep.
    MapCalc checkout;
    ASSERT_TRUE(checkout.begin_pass(*h.log, VersionVector(), DiffMode::Checkout).has_value());
    ASSERT_TRUE(checkout.record_op(*h.log, ContextOp(&low, A, 0, 1, 0, 1), nullptr).has_value());
    EXPECT_TRUE(checkout.latest().empty());
}

// The op is built by hand to match the committed one and fed twice. The second feeding must change
// nothing, so the sum is 2.5 and not 5.
TEST(CounterRecording, AnOpHandedTwiceCountsOnce) {
    History h;
    const ID a = h.commit(A, {h.add(2.5)});
    CounterCalc calc;
    const CrdtOp op(0, h.counter, CounterAdd{2.5});
    ASSERT_TRUE(calc.record_op(*h.log, ContextOp(&op, A, 0, 0, 0, 1), nullptr).has_value());
    ASSERT_TRUE(calc.record_op(*h.log, ContextOp(&op, A, 0, 0, 0, 1), nullptr).has_value());
    const VersionVector from;
    const VersionVector to = h.vv_of(Frontiers(a));
    const Frontiers none;
    auto r = calc.compute_diff(h.counter, *h.log, DiffCalcVersionInfo{from, to, none, none},
                               [](const ContainerID&) -> Result<void> { return {}; });
    ASSERT_TRUE(r.has_value());
    EXPECT_DOUBLE_EQ(r->first.as_counter()->amount, 2.5);
    EXPECT_EQ(r->second, DiffMode::Linear);
}

// A missing entry, an entry with no diff and a diff of another kind all give an empty list, so a
// caller has to check the size before it takes an item.
std::vector<ListRawItem> list_items(const DiffCalcResult& r, ContainerIdx idx) {
    const auto* e = entry_for(r, idx);
    if (e == nullptr || !e->diff.has_value() || e->diff->as_list() == nullptr) return {};
    return e->diff->as_list()->items();
}

TEST(ListRecording, BackwardDeleteRemovesThePositionsBelowIt) {
    History h;
    VeskValueList values;
    for (int i = 0; i < 12; ++i) values.push_back(i64(i));
    const ID a = h.commit(A, {h.ins_list(0, values)});
    // Backward −3 at 10: deletes 8, 9 and 10.
    const ID b = h.commit(A, Frontiers(a), {h.del(h.list, 10, -3, ID{A, 8})});
    auto r = h.diff_ok(Frontiers(a), Frontiers(b), RetainMode::Retained);
    auto items = list_items(r, h.list);
    ASSERT_EQ(items.size(), 2u) << debug_string(*entry_for(r, h.list)->diff);
    EXPECT_EQ(std::get<ListRawRetain>(items[0]).n, 8u);
    EXPECT_EQ(std::get<ListRawDeleteItem>(items[1]).n, 3u);
    // Checking the deletion out again brings the values back, read from history.
    auto back = h.diff_ok(Frontiers(b), Frontiers(a), RetainMode::Retained);
    // The way back retains 8 and inserts the three items under the ids they were first given, from
    // counter 8 on.
    auto bi = list_items(back, h.list);
    ASSERT_EQ(bi.size(), 2u);
    const auto& ins = std::get<ListRawInsert>(bi[1]);
    EXPECT_EQ(ins.slice.atom_len(), 3u);
    EXPECT_EQ(ins.slice.id.counter, 8);
}

// The one op puts a map into the list, and the map itself has no op. The child still gets an
// entry, after its parent's, marked as recreated.
TEST(ListComputing, AChildContainerInsertedIsReportedRecreated) {
    History h;
    const ContainerID child = ContainerID::normal(A, 0, ContainerType::Map);
    const ID a = h.commit(A, {h.ins_list(0, {VeskValue(child)})});
    auto r = h.diff_ok(Frontiers(), Frontiers(a), RetainMode::Retained);
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_TRUE(r.entries[1].recreated);
    EXPECT_EQ(h.doc.arena->idx_to_id(r.entries[1].idx), child);
}

// The first diff starts from the empty version and replays a and b, so b, the ancestor of the
// second diff, is covered. The pointers are compared because a rebuilt tracker could give the same
// diff and go unnoticed.
TEST(ListComputing, ATrackerThatCoversTheAncestorIsKept) {
    History h;
    const ID a = h.commit(A, {h.ins_list(0, {i64(1)})});
    const ID b = h.commit(A, Frontiers(a), {h.ins_list(1, {i64(2)})});
    const ID c = h.commit(A, Frontiers(b), {h.ins_list(2, {i64(3)})});
    DiffCalculator calc(RetainMode::Retained);
    ASSERT_TRUE(h.diff(calc, Frontiers(), Frontiers(b)).has_value());
    const auto* slot = calc.find(h.list);
    ASSERT_NE(slot, nullptr);
    const SequenceTracker* before = std::get<ListCalc>(slot->calc.variant()).tracker();
    ASSERT_TRUE(h.diff(calc, Frontiers(b), Frontiers(c)).has_value());
    EXPECT_EQ(std::get<ListCalc>(calc.find(h.list)->calc.variant()).tracker(), before);
    // An ancestor the tracker never reached (the empty version after it started at b's
    // ancestor) is covered too; a fresh history start is not.
    (void)a;
}

// The text xyz takes A5 to A7, and the delete in the same change removes just these ids, so a diff
// from a has nothing to show. The result may lack a text entry or have one with only retains and
// empty inserts; both are accepted.
TEST(TextRecording, LinearInsertDeletedLaterInThePassLeavesNoTrace) {
    History h;
    const ID a = h.commit(A, {h.ins_text(0, "hello")});
    const ID b = h.commit(A, Frontiers(a), {h.ins_text(2, "xyz"), h.del(h.text, 2, 3, ID{A, 5})});
    auto r = h.diff_ok(Frontiers(a), Frontiers(b));
    EXPECT_EQ(r.mode, DiffMode::Linear);
    const auto* e = entry_for(r, h.text);
    if (e != nullptr) {
        for (const auto& item : e->diff->as_richtext()->items()) {
            EXPECT_TRUE(item.retain || item.value.entity_len() == 0) << RichtextRawDelta::Ops::debug(item);
        }
    }
}

// The text takes A0 to A5, the style start A6 and the end A7, so the diff from A6 to A7 is fed one
// op, and that op carries no key. The key bold has to come from the start op in the log. Only the
// end anchor may appear, since the start is already there at A6.
TEST(TextRecording, StyleEndWhoseStartCameEarlierIsFoundInTheStore) {
    History h;
    const ID a = h.commit(A, {h.ins_text(0, "abcdef")});
    const CrdtOp start(0, h.text, ListOp::StyleStart{1, 4, InternalString("bold"), VeskValue(true), TextStyleInfo{}});
    const CrdtOp end(0, h.text, ListOp::StyleEnd{});
    const ID b = h.commit(A, Frontiers(a), {start, end});
    // The range starts right after the style start: only the end is fed.
    for (RetainMode mode : {RetainMode::Once, RetainMode::Retained}) {
        auto r = h.diff_ok(Frontiers(ID{A, b.counter - 1}), Frontiers(b), mode);
        const auto* e = entry_for(r, h.text);
        ASSERT_NE(e, nullptr);
        int anchors = 0;
        for (const auto& item : e->diff->as_richtext()->items()) {
            if (!item.retain && item.value.anchor() != nullptr) {
                ++anchors;
                EXPECT_FALSE(item.value.anchor()->is_start());
                EXPECT_EQ(item.value.anchor()->style->key, InternalString("bold"));
            }
        }
        EXPECT_EQ(anchors, 1);
    }
}

// --- movable lists ---

struct MovableFixture {
    History h;
    ID a;
    // One insert gives the elements IdLp{A, 0} to IdLp{A, 2} with values 10 to 12, so a change
    // made on top of it has Lamport 3.
    MovableFixture() { a = h.commit(A, {h.doc.list_insert(0, h.mlist, {i64(10), i64(11), i64(12)}, 0)}); }
};

// The pointer leads into r, so r must outlive it. Null stands for a missing entry, an entry with
// no diff, or an element with no delta.
const ElementDelta* element(const DiffCalcResult& r, ContainerIdx idx, IdLp elem) {
    const auto* e = entry_for(r, idx);
    if (e == nullptr || !e->diff.has_value()) return nullptr;
    const auto& els = e->diff->as_movable_list()->elements;
    auto it = els.find(elem);
    return it == els.end() ? nullptr : &it->second;
}

// The move is B's first op but has Lamport 3, after the three inserts. An element's position is
// named by Lamport and peer, hence IdLp{B, 3}. The move writes no value, so value_updated stays
// false.
TEST(MovableListComputing, MovedButNotSetKeepsItsValueAndDeletedHasNoElement) {
    MovableFixture f;
    History& h = f.h;
    const ID b = h.commit(B, Frontiers(f.a), {h.move(0, IdLp{A, 0}, 2)});
    const ID c = h.commit(C, Frontiers(f.a), {h.del(h.mlist, 1, 1, ID{A, 1})});
    auto r = h.diff_ok(Frontiers(f.a), Frontiers(b), RetainMode::Retained);
    const ElementDelta* moved = element(r, h.mlist, IdLp{A, 0});
    ASSERT_NE(moved, nullptr);
    EXPECT_FALSE(moved->value_updated);
    EXPECT_EQ(moved->pos, std::optional<IdLp>(IdLp{B, 3}));
    // Deleted at the target (checking out c from b): no element delta for it.
    auto d = h.diff_ok(Frontiers(b), Frontiers(c), RetainMode::Retained);
    EXPECT_EQ(element(d, h.mlist, IdLp{A, 1}), nullptr);
}

// Both sets write one element at the same stamp, Lamport 3 of A, and the one fed last replaces the
// other, as in the map calculator.
TEST(MovableListRecording, EqualStampsReplaceAndAReplayedMoveOnlyUpdatesTheRecord) {
    MovableFixture f;
    History& h = f.h;
    MovableListCalc calc;
    const VersionVector at_a = h.vv_of(Frontiers(f.a));
    ASSERT_TRUE(calc.begin_pass(*h.log, at_a, DiffMode::Linear).has_value());
    const CrdtOp set1(3, h.mlist, ListOp::Set{IdLp{A, 0}, i64(1)});
    const CrdtOp set2(3, h.mlist, ListOp::Set{IdLp{A, 0}, i64(2)});
    ASSERT_TRUE(calc.record_op(*h.log, ContextOp(&set1, A, 0, 3, 0, 1), &at_a).has_value());
    ASSERT_TRUE(calc.record_op(*h.log, ContextOp(&set2, A, 0, 3, 0, 1), nullptr).has_value());
    EXPECT_EQ(calc.element_records().at(IdLp{A, 0}).value, i64(2));

    const CrdtOp mv(3, h.mlist, ListOp::Move{0, IdLp{A, 1}, 2});
    ASSERT_TRUE(calc.record_op(*h.log, ContextOp(&mv, B, 0, 3, 0, 1), nullptr).has_value());
    const std::uint64_t len = calc.tracker()->len();
    // Handed again: the tracker has it already; only the record and `moved` change.
    ASSERT_TRUE(calc.record_op(*h.log, ContextOp(&mv, B, 0, 3, 0, 1), nullptr).has_value());
    EXPECT_EQ(calc.tracker()->len(), len);
    // The two threes differ in kind: moved() is keyed by the op's counter, while pos holds its
    // Lamport. They agree because the op was built with counter 3 and fed at Lamport 3.
    EXPECT_EQ(calc.moved().at(ID{B, 3}), (IdLp{A, 1}));
    EXPECT_EQ(calc.element_records().at(IdLp{A, 1}).pos, std::optional<IdLp>(IdLp{B, 3}));
}

// --- hostile histories ---

struct HostileCase {
    const char* name;
    // The op is made by a function because it refers to containers of one History, and each case
    // gets a new one.
    std::function<CrdtOp(History&)> op;
    VeskError::Kind kind;
};

TEST(HostileHistory, BadOpsFailTheDiffAndARetainedCalculatorRecovers) {
    const HostileCase cases[] = {
        {"text insert in a movable list",
         [](History& h) { return h.doc.text_insert(0, h.mlist, "x", 0); }, VeskError::Kind::DecodeDataCorruptionError},
        {"style end without start", [](History& h) { return CrdtOp(0, h.text, ListOp::StyleEnd{}); },
         VeskError::Kind::DecodeDataCorruptionError},
        {"set of an element never inserted",
         [](History& h) { return h.mset(IdLp{D, 77}, VeskValue(std::int64_t{1})); },
         VeskError::Kind::DecodeDataCorruptionError},
        {"map write in a counter", [](History& h) { return h.set("k", i64(1), h.counter); },
         VeskError::Kind::DecodeDataCorruptionError},
        {"text insert in a tree", [](History& h) { return h.doc.text_insert(0, h.tree, "x", 0); },
         VeskError::Kind::DecodeDataCorruptionError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        History h;
        const ID a = h.commit(A, {h.ins_text(0, "abc"), h.set("k", i64(1))});
        DiffCalculator retained(RetainMode::Retained);
        ASSERT_TRUE(h.diff(retained, Frontiers(), Frontiers(a)).has_value());

        // The guard is armed before the bad change, with the arena's state at that moment, so that
        // roll_back_import() has a point to go back to.
        h.log->arm_rollback_guard(h.doc.arena->checkpoint());
        // The sound text insert comes before the bad op, so that the failing change also holds ops
        // a calculator can take in.
        const ID bad = h.commit(B, Frontiers(a), {h.ins_text(3, "de"), c.op(h)});
        auto failed = h.diff(retained, Frontiers(a), Frontiers(bad));
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().kind(), c.kind);
        h.log->roll_back_import();

        // The same ids as the undone change, with other content: a calculator that kept
        // the undone ops would take these for ops it already has.
        const ID good = h.commit(B, Frontiers(a), {h.ins_text(1, "zz"), h.set("k", i64(2))});
        auto after = h.diff(retained, Frontiers(), Frontiers(good));
        ASSERT_TRUE(after.has_value()) << after.error().debug();
        // A calculator that never saw the bad change sets the standard, so anything the retained
        // one kept of it shows as a difference.
        auto fresh = h.diff_ok(Frontiers(), Frontiers(good), RetainMode::Retained);
        ASSERT_EQ(after->entries.size(), fresh.entries.size());
        for (std::size_t i = 0; i < fresh.entries.size(); ++i) {
            EXPECT_EQ(debug_string(*after->entries[i].diff), debug_string(*fresh.entries[i].diff));
        }
    }
}

// A failure after a sequence tracker that is kept across computations took ops of the
// failing change: the history before touches the text and the list only, so both
// trackers cover every later ancestor and survive the restart rule. Ids the undone
// change used come back with other content; a tracker still holding the undone ops
// would take them for ops it has and show the undone content. (A diff from the empty
// version keeps every tracker; one from `a` restarts them, as they did not replay
// the other container's ops.)
TEST(HostileHistory, AFailedDiffLeavesNoOpsInKeptTrackers) {
    History h;
    const ID a = h.commit(A, {h.ins_text(0, "abc"), h.ins_list(0, {i64(1), i64(2)})});
    DiffCalculator retained(RetainMode::Retained);
    ASSERT_TRUE(h.diff(retained, Frontiers(), Frontiers(a)).has_value());

    h.log->arm_rollback_guard(h.doc.arena->checkpoint());
    const ID bad = h.commit(B, Frontiers(a),
                            {h.ins_text(3, "de"), h.ins_list(2, {i64(9)}), h.doc.text_insert(0, h.mlist, "x", 0)});
    auto failed = h.diff(retained, Frontiers(a), Frontiers(bad));
    ASSERT_FALSE(failed.has_value());
    h.log->roll_back_import();

    const ID good = h.commit(B, Frontiers(a), {h.ins_text(1, "zz"), h.ins_list(0, {i64(7)})});
    for (const Frontiers& from : {Frontiers(), Frontiers(a)}) {
        auto after = h.diff(retained, from, Frontiers(good));
        ASSERT_TRUE(after.has_value()) << after.error().debug();
        auto fresh = h.diff_ok(from, Frontiers(good), RetainMode::Retained);
        for (ContainerIdx c : {h.text, h.list}) {
            const auto* e = entry_for(*after, c);
            const auto* f = entry_for(fresh, c);
            ASSERT_NE(e, nullptr);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(debug_string(*e->diff), debug_string(*f->diff));
        }
    }
    // The comparison with a fresh calculator shows only that the two agree, so the content is
    // checked once by itself: zz at position 1 of abc gives azzbc.
    const DiffCalcResult typed = h.diff_ok(Frontiers(), Frontiers(good));
    const auto* text = entry_for(typed, h.text);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(apply_text("", *text->diff->as_richtext()), "azzbc");
}

// The ghost change goes into the history cache but not into the log. Its Lamport of 90 is the
// greatest, so it wins the key k at a version that includes it, and its op is then missing from
// the store. The answer must be an error, not the older value.
TEST(HostileHistory, ACacheEntryForAnOpTheStoreLacksIsCorruption) {
    History h;
    const ID a = h.commit(A, {h.set("k", i64(1))});
    const ID b = h.commit(B, {h.set("k", i64(2))});
    {
        // The caches are built from the log first and the ghost is added on top. The inner block
        // gives up the lock before the diff is computed.
        auto cache = h.log->history_cache().lock();
        ASSERT_TRUE(cache->ensure_all_caches(cache_reader(*h.log)).has_value());
        CrdtChange ghost = make_change(ID{C, 40}, 90, Frontiers(), 0, {});
        CrdtOp op = h.set("k", i64(3));
        op.counter = 40;
        ghost.ops.push_back(op);
        ASSERT_TRUE(cache->record_change(ghost).has_value());
    }
    VersionVector with_ghost = h.vv_of(fr({a, b}));
    // The end 41 takes in counter 40. The frontier passed below stays at a and b, since the graph
    // has no node for C.
    with_ghost.set(C, 41);
    DiffCalculator calc(RetainMode::Retained);
    auto r = calc.diff_calc_checkout(*h.log, h.vv_of(Frontiers(a)), Frontiers(a), with_ghost, fr({a, b}));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(is_corruption(r.error()));
}

}  // namespace
}  // namespace vesk::testutil
