/*
 * Applies hand-written diffs to a five-element movable list and checks the new values, the
 * returned event and the state left behind. The table test gives each case a fresh abcde(), lets
 * its make function prepare the state and return a diff, then applies the diff and replays the
 * event on the values read just before. The other tests pin the items of one move event, feed in
 * diffs that must be refused without a trace, and place a deleted element again. Throughout, list
 * steps in a diff count items, dead ones included, while events count visible values.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "movable_list_test_util.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// The ids below compare by lamport first and by peer only on a tie, so HIGH wins against P at the
// same lamport and loses at a lower one.
constexpr PeerID P = 7;
constexpr PeerID HIGH = 9;

// a..e by peer P at lamports 0..4 (counters 0..4).
MovableListState abcde() {
    // Each element's id, its item's id and its first value id are the same pair here, so IdLp{P,
    // 1} names b in all three roles.
    MovableListState st(kMovable);
    ml_insert(st, 0, VeskValueList{s("a"), s("b"), s("c"), s("d"), s("e")}, IdFull{P, 0, 0});
    return st;
}

// Stands in for a comparison of whole states: equal bytes before and after a refused diff mean
// that nothing the writer records has changed.
ByteVec snapshot(const MovableListState& st) {
    ByteVec out;
    st.write_snapshot(out);
    return out;
}

struct EventView {
    std::vector<std::string> after;  // the old values with the event applied
    bool any_from_move = false;
    std::size_t items = 0;
};

// Replays the event on the old values, so that a caller can hold the outcome against the state's
// own values and notice an event that tells a different story.
EventView view(const std::vector<std::string>& before, const ListDelta& d) {
    EventView v;
    v.after = apply_event(before, d);
    for (const auto& i : d.items()) {
        if (!i.retain && i.attr.from_move) v.any_from_move = true;
    }
    v.items = d.items().size();
    return v;
}

struct DiffCase {
    const char* name;
    // Decides the fate of an older id: Import drops a set or move whose id is lower than the one
    // held, and Checkout applies it, as the paired cases below show.
    DiffMode mode;
    // Prepares the state (after abcde) and returns the diff to apply.
    std::function<MovableListInnerDelta(MovableListState&, DocAccess&)> make;
    std::vector<std::string> want;   // values after the diff
    bool empty_event = false;
    bool from_move = false;
    std::function<void(const MovableListState&)> extra;
};

// Gives no position, so an element in the list keeps its place. An element the list does not have
// yet needs one as well.
ElementDelta set_to(VeskValue v, IdLp value_id) {
    ElementDelta d;
    d.value = std::move(v);
    d.value_id = value_id;
    d.value_updated = true;
    return d;
}

// Gives a position only; the element keeps the value and value id it holds. Outside Checkout this
// works even if the same diff deletes the element.
ElementDelta move_to(IdLp pos) {
    ElementDelta d;
    d.pos = pos;
    return d;
}

// A diff move of b (lamport 1) onto a new item made after d: b's old item stays dead.
MovableListInnerDelta move_b_after_d() {
    // The retain passes a, b, c and d, so the new item lands before e. The insert makes an item
    // without an element, and the entry in elements puts b on it. The items are then a, dead b, c,
    // d, b, e.
    MovableListInnerDelta diff;
    diff.list = {MovableListRetain{4}, MovableListInsert{{IdFull{HIGH, 10, 0}}}};
    diff.elements[IdLp{P, 1}] = move_to(IdLp{HIGH, 10});
    return diff;
}

TEST(MovableListDiff, Table) {
    const std::vector<std::string> abcde_texts{"\"a\"", "\"b\"", "\"c\"", "\"d\"", "\"e\""};
    auto no_prep = [](auto f) { return f; };
    (void)no_prep;
    const DiffCase cases[] = {
        {"a set at the same lamport by a higher peer wins", DiffMode::Import,
         [](MovableListState& st, DocAccess&) {
             // Make b's value id lamport 7.
             ml_set(st, IdLp{P, 1}, s("b7"), IdFull{P, 7, 5});
             MovableListInnerDelta diff;
             // The held value id is lamport 7 by peer 7 and the new one lamport 7 by peer 9, so
             // the peer settles the tie.
             diff.elements[IdLp{P, 1}] = set_to(s("B"), IdLp{HIGH, 7});
             return diff;
         },
         {"\"a\"", "\"B\"", "\"c\"", "\"d\"", "\"e\""}, false, false,
         [](const MovableListState& st) { EXPECT_EQ(st.element(CompactIdLp(P, 1))->value_id, (IdLp{HIGH, 7})); }},
        {"a set at a lower lamport loses and says nothing", DiffMode::Import,
         [](MovableListState& st, DocAccess&) {
             ml_set(st, IdLp{P, 1}, s("b7"), IdFull{P, 7, 5});
             MovableListInnerDelta diff;
             // Lamport 6 is below the held 7, so the set loses although its peer is the higher
             // one.
             diff.elements[IdLp{P, 1}] = set_to(s("B"), IdLp{HIGH, 6});
             return diff;
         },
         {"\"a\"", "\"b7\"", "\"c\"", "\"d\"", "\"e\""}, true, false, nullptr},
        // The newer set still writes the element, as on the peer that made it, or a later
        // concurrent set between the two would win here and lose there.
        {"an equal value says nothing but takes the newer value id", DiffMode::Import,
         [](MovableListState&, DocAccess&) {
             MovableListInnerDelta diff;
             diff.elements[IdLp{P, 1}] = set_to(s("b"), IdLp{HIGH, 50});
             return diff;
         },
         {"\"a\"", "\"b\"", "\"c\"", "\"d\"", "\"e\""}, true, false,
         [](const MovableListState& st) { EXPECT_EQ(st.element(CompactIdLp(P, 1))->value_id, (IdLp{HIGH, 50})); }},
        {"an equal value from an older set keeps the value id", DiffMode::Import,
         [](MovableListState& st, DocAccess&) {
             ml_set(st, IdLp{P, 1}, s("b7"), IdFull{P, 7, 5});
             MovableListInnerDelta diff;
             // Equal values are no reason to take the id: 6 is below 7, so the id of P's set
             // stays.
             diff.elements[IdLp{P, 1}] = set_to(s("b7"), IdLp{HIGH, 6});
             return diff;
         },
         {"\"a\"", "\"b7\"", "\"c\"", "\"d\"", "\"e\""}, true, false,
         [](const MovableListState& st) { EXPECT_EQ(st.element(CompactIdLp(P, 1))->value_id, (IdLp{P, 7})); }},
        {"a move from 1 to 3 inserts at 4 as a move and deletes at 1", DiffMode::Import,
         [](MovableListState&, DocAccess&) { return move_b_after_d(); },
         {"\"a\"", "\"c\"", "\"d\"", "\"b\"", "\"e\""}, false, true,
         [](const MovableListState& st) {
             // Five first items and the new one make six. b's first item can still be found by its
             // id, which a checkout back onto it relies on.
             EXPECT_EQ(st.op_len(), 6u);  // the old item stays, dead
             EXPECT_TRUE(st.leaf_of(IdLp{P, 1}).has_value());
         }},
        {"a move onto an item the same diff deletes only deletes", DiffMode::Import,
         [](MovableListState&, DocAccess&) {
             MovableListInnerDelta diff;
             // The retain passes a, b and c, and the delete takes d's item, the very one b is to
             // move to. With its target gone b has no place left, so it leaves the state together
             // with d.
             diff.list = {MovableListRetain{3}, MovableListDelete{1}};
             diff.elements[IdLp{P, 1}] = move_to(IdLp{P, 3});
             return diff;
         },
         {"\"a\"", "\"c\"", "\"e\""}, false, false,
         [](const MovableListState& st) { EXPECT_EQ(st.element(CompactIdLp(P, 1)), nullptr); }},
        {"a move onto a missing item only deletes", DiffMode::Import,
         [](MovableListState&, DocAccess&) {
             MovableListInnerDelta diff;
             // Nothing inserts an item at lamport 99, so b leaves its old item and gets no new
             // one. The diff is accepted all the same, and the event is a plain delete.
             diff.elements[IdLp{P, 1}] = move_to(IdLp{HIGH, 99});
             return diff;
         },
         {"\"a\"", "\"c\"", "\"d\"", "\"e\""}, false, false, nullptr},
        {"deleting only dead items says nothing", DiffMode::Import,
         [](MovableListState& st, DocAccess& doc) {
             auto first = st.apply_diff_and_convert(move_b_after_d(), doc, DiffMode::Import);
             EXPECT_TRUE(first.has_value());
             MovableListInnerDelta diff;  // b's old item, now dead, at op position 1
             // Item 0 is a and item 1 is the dead b. Removing it takes the item count from six to
             // five while all five values stay.
             diff.list = {MovableListRetain{1}, MovableListDelete{1}};
             return diff;
         },
         {"\"a\"", "\"c\"", "\"d\"", "\"b\"", "\"e\""}, true, false,
         [](const MovableListState& st) { EXPECT_EQ(st.op_len(), 5u); }},
        {"a delete of visible items and an insert in one diff", DiffMode::Linear,
         [](MovableListState&, DocAccess&) {
             MovableListInnerDelta diff;
             diff.list = {MovableListRetain{1}, MovableListDelete{2}, MovableListInsert{{IdFull{HIGH, 10, 0}}}};
             ElementDelta d = set_to(s("n"), IdLp{HIGH, 10});
             // A new element needs a value, a value id and a position; set_to gives only the first
             // two.
             d.pos = IdLp{HIGH, 10};
             diff.elements[IdLp{HIGH, 10}] = d;
             return diff;
         },
         {"\"a\"", "\"n\"", "\"d\"", "\"e\""}, false, false, nullptr},
        {"checkout applies a lower value", DiffMode::Checkout,
         [](MovableListState& st, DocAccess&) {
             ml_set(st, IdLp{P, 1}, s("b7"), IdFull{P, 7, 5});
             MovableListInnerDelta diff;
             // The value id goes back from lamport 7 to 1. Import would drop this set, but a
             // checkout can lead to an older version.
             diff.elements[IdLp{P, 1}] = set_to(s("old"), IdLp{P, 1});
             return diff;
         },
         {"\"a\"", "\"old\"", "\"c\"", "\"d\"", "\"e\""}, false, false, nullptr},
        {"checkout applies a lower position", DiffMode::Checkout,
         [](MovableListState& st, DocAccess& doc) {
             auto first = st.apply_diff_and_convert(move_b_after_d(), doc, DiffMode::Import);
             EXPECT_TRUE(first.has_value());
             MovableListInnerDelta diff;  // back onto its first item, lamport 1 < 10
             // Relies on the dead item still being in the list at position 1, so that b returns
             // between a and c.
             diff.elements[IdLp{P, 1}] = move_to(IdLp{P, 1});
             return diff;
         },
         {"\"a\"", "\"b\"", "\"c\"", "\"d\"", "\"e\""}, false, true, nullptr},
        {"import refuses the same lower position", DiffMode::Import,
         [](MovableListState& st, DocAccess& doc) {
             auto first = st.apply_diff_and_convert(move_b_after_d(), doc, DiffMode::Import);
             EXPECT_TRUE(first.has_value());
             MovableListInnerDelta diff;
             diff.elements[IdLp{P, 1}] = move_to(IdLp{P, 1});
             return diff;
         },
         {"\"a\"", "\"c\"", "\"d\"", "\"b\"", "\"e\""}, true, false, nullptr},
        {"an element deleted and recreated elsewhere reads as a move", DiffMode::Import,
         [](MovableListState&, DocAccess&) {
             MovableListInnerDelta diff;
             diff.list = {MovableListRetain{1}, MovableListDelete{1}, MovableListRetain{3},
                          MovableListInsert{{IdFull{HIGH, 10, 0}}}};
             // The delta gives no value, so b's comes from the element the same diff deletes. The
             // event marks the insert as a move although delete and insert are separate list
             // steps.
             diff.elements[IdLp{P, 1}] = move_to(IdLp{HIGH, 10});
             return diff;
         },
         {"\"a\"", "\"c\"", "\"d\"", "\"e\"", "\"b\""}, false, true, nullptr},
    };
    for (const DiffCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestDoc doc;
        MovableListState st = abcde();
        MovableListInnerDelta diff = c.make(st, doc.access);
        // Read after make has run, so that a case's own preparation belongs to the starting point
        // and is not expected in the event.
        const std::vector<std::string> before = texts(st);
        auto event = st.apply_diff_and_convert(diff, doc.access, c.mode);
        ASSERT_TRUE(event.has_value()) << event.error().display();
        EXPECT_EQ(texts(st), c.want);
        EventView v = view(before, *event);
        EXPECT_EQ(v.after, c.want) << "the event takes the old list to the new one";
        EXPECT_EQ(event->empty(), c.empty_event);
        EXPECT_EQ(v.any_from_move, c.from_move);
        expect_consistent(st);
        if (c.extra) c.extra(st);
    }
}

// The diff retains four items, but the event speaks of visible values: b leaves index 1, c and d
// are passed, and b comes back at index 3.
TEST(MovableListDiff, MoveEventShape) {
    TestDoc doc;
    MovableListState st = abcde();
    auto event = st.apply_diff_and_convert(move_b_after_d(), doc.access, DiffMode::Import);
    ASSERT_TRUE(event.has_value());
    auto its = event->items();
    // Retain 1, delete 1, retain 2, insert b (from a move).
    ASSERT_EQ(its.size(), 4u);
    EXPECT_TRUE(its[0].retain);
    EXPECT_EQ(its[0].len, 1u);
    EXPECT_EQ(its[1].delete_len, 1u);
    EXPECT_EQ(its[1].value.size(), 0u);
    EXPECT_EQ(its[2].len, 2u);
    ASSERT_EQ(its[3].value.size(), 1u);
    EXPECT_TRUE(its[3].attr.from_move);
}

// --- refused diffs ---

TEST(MovableListDiff, CraftedDiffsAreRefusedAndChangeNothing) {
    struct Refusal {
        const char* name;
        DiffMode mode;
        MovableListInnerDelta diff;
    };
    std::vector<Refusal> cases;
    {
        MovableListInnerDelta d;
        d.list = {MovableListRetain{3}, MovableListDelete{3}};
        cases.push_back({"a delete past the list", DiffMode::Import, d});
    }
    {
        MovableListInnerDelta d;
        // No step is longer than the list by itself; only the sum 2 + 1 + 3 = 6 passes the five
        // items, so a check has to carry the position along.
        d.list = {MovableListDelete{2}, MovableListRetain{1}, MovableListDelete{3}};
        cases.push_back({"deletes that add up past the list", DiffMode::Import, d});
    }
    {
        MovableListInnerDelta d;
        // Lamport 2 by P is c's item.
        d.list = {MovableListInsert{{IdFull{P, 2, 2}}}};
        cases.push_back({"an inserted id already in the list", DiffMode::Import, d});
    }
    {
        MovableListInnerDelta d;
        // The counters differ, but items are keyed by peer and lamport, and those are equal.
        d.list = {MovableListInsert{{IdFull{HIGH, 3, 0}, IdFull{HIGH, 3, 1}}}};
        cases.push_back({"an id inserted twice", DiffMode::Import, d});
    }
    {
        MovableListInnerDelta d;
        d.list = {MovableListRetain{9}, MovableListInsert{{IdFull{HIGH, 3, 0}}}};
        cases.push_back({"an insert past the list", DiffMode::Import, d});
    }
    {
        MovableListInnerDelta d;
        ElementDelta e;
        // Value and position are given but no value id, and for an element the state does not hold
        // there is nothing to take it from.
        e.pos = IdLp{P, 0};
        e.value = s("q");
        d.elements[IdLp{HIGH, 40}] = e;
        cases.push_back({"a new element without value id", DiffMode::Import, d});
    }
    {
        MovableListInnerDelta d;
        d.elements[IdLp{HIGH, 40}] = set_to(s("q"), IdLp{HIGH, 40});
        cases.push_back({"a new element without position", DiffMode::Import, d});
    }
    {
        MovableListInnerDelta d;
        // The position names an existing item, so only the element's own lamport, the highest
        // 32-bit value, can cause the refusal.
        d.elements[IdLp{HIGH, 0xFFFFFFFFu}] = move_to(IdLp{P, 0});
        cases.push_back({"an element id the compact key cannot hold", DiffMode::Import, d});
    }
    {
        MovableListInnerDelta d;
        d.list = {MovableListInsert{{IdFull{HIGH, 0xFFFFFFFFu, 0}}}};
        cases.push_back({"an item id the compact key cannot hold", DiffMode::Import, d});
    }
    {
        MovableListInnerDelta d;
        d.elements[IdLp{P, 0}] = move_to(IdLp{HIGH, 0xFFFFFFFFu});
        cases.push_back({"a position the compact key cannot hold", DiffMode::Import, d});
    }
    {
        MovableListInnerDelta d;
        d.list = {MovableListInsert{{IdFull{HIGH, 10, 0}}}};
        d.elements[IdLp{P, 0}] = move_to(IdLp{HIGH, 10});
        d.elements[IdLp{P, 1}] = move_to(IdLp{HIGH, 10});
        cases.push_back({"two elements onto one item", DiffMode::Import, d});
    }
    {
        MovableListInnerDelta d;
        // c still sits on the item at lamport 2, so a cannot take it.
        d.elements[IdLp{P, 0}] = move_to(IdLp{P, 2});
        cases.push_back({"a move onto another element's item", DiffMode::Import, d});
    }
    {
        MovableListInnerDelta d;  // checkout fills nothing in: the deleted element needs both
        d.list = {MovableListDelete{1}};
        d.elements[IdLp{P, 0}] = set_to(s("q"), IdLp{HIGH, 40});
        cases.push_back({"checkout of a deleted element without position", DiffMode::Checkout, d});
    }
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        TestDoc doc;
        MovableListState st = abcde();
        const ByteVec before = snapshot(st);
        // Both entry points must refuse: the check alone and the apply. The snapshot from before
        // either call then shows that neither changed the state.
        EXPECT_FALSE(st.check_diff(c.diff, c.mode).has_value());
        auto r = st.apply_diff_and_convert(c.diff, doc.access, c.mode);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), VeskError::Kind::DecodeDataCorruptionError);
        EXPECT_EQ(snapshot(st), before);
        expect_consistent(st);
    }
}

TEST(MovableListDiff, DeletedElementIsFilledInOutsideCheckout) {
    TestDoc doc;
    MovableListState st = abcde();
    MovableListInnerDelta d;
    d.list = {MovableListDelete{1}, MovableListRetain{4}, MovableListInsert{{IdFull{HIGH, 10, 0}}}};
    d.elements[IdLp{P, 0}] = move_to(IdLp{HIGH, 10});  // no value id: taken from the element
    auto r = st.apply_diff_and_convert(d, doc.access, DiffMode::Import);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(texts(st), (std::vector<std::string>{"\"b\"", "\"c\"", "\"d\"", "\"e\"", "\"a\""}));
    // A move is not a new value, so the value id from lamport 0 survives the delete, and later
    // sets compare against it as before.
    EXPECT_EQ(st.element(CompactIdLp(P, 0))->value_id, (IdLp{P, 0}));
    expect_consistent(st);
}

}  // namespace
}  // namespace vesk
