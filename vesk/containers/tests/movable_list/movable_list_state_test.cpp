/*
 * Exercises the in-memory state of a movable list through local inserts, moves, deletes and sets,
 * and through its position and value queries. The list is a row of items, some of them dead; a
 * live item names an element, which holds the value, the id that wrote it and the id of its
 * current item. A move therefore replaces the item and keeps the element, while a set changes the
 * element and leaves the item alone. Op positions count all items, user positions just the visible
 * ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "movable_list_test_util.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

constexpr PeerID P = 7;

ContainerID child(Counter c) { return ContainerID::normal(9, c, ContainerType::Map); }

// Five visible values a..e inserted by peer 1 at lamports 0..4.
MovableListState abcde() {
    MovableListState st(kMovable);
    ml_insert(st, 0, VeskValueList{s("a"), s("b"), s("c"), s("d"), s("e")}, IdFull{1, 0, 0});
    return st;
}

// --- local operations ---

TEST(MovableListLocal, InsertGivesOneItemAndElementPerValue) {
    MovableListState st(kMovable);
    // One operation id covers the whole insert: the value at offset k gets lamport 20 + k and
    // counter 10 + k. Element ids are made of peer and lamport, so the counter shows up in the
    // item's id alone.
    auto removed = ml_insert(st, 0, VeskValueList{s("x"), s("y"), s("z")}, IdFull{P, 20, 10});
    EXPECT_TRUE(removed.empty());
    const std::vector<ItemView> want{{IdFull{P, 20, 10}, IdLp{P, 20}},
                                     {IdFull{P, 21, 11}, IdLp{P, 21}},
                                     {IdFull{P, 22, 12}, IdLp{P, 22}}};
    EXPECT_EQ(items(st), want);
    for (Lamport l = 20; l < 23; ++l) {
        const Element* e = st.element(CompactIdLp(P, l));
        ASSERT_NE(e, nullptr);
        // A fresh element has one id in three roles: its own, that of the write that gave it its
        // value, and that of the item it sits on. Later sets change the second and moves the
        // third.
        EXPECT_EQ(e->value_id, (IdLp{P, l}));
        EXPECT_EQ(e->pos, (IdLp{P, l}));
    }
    EXPECT_EQ(texts(st), (std::vector<std::string>{"\"x\"", "\"y\"", "\"z\""}));
    expect_consistent(st);
}

TEST(MovableListLocal, MoveForwardPutsTheNewItemAfterTheTarget) {
    MovableListState st(kMovable);
    ml_insert(st, 0, VeskValueList{s("a"), s("b"), s("c"), s("d")}, IdFull{1, 0, 0});
    ml_move(st, 0, 2, IdLp{1, 0}, IdFull{P, 30, 5});
    // The new item went in at op position 3 (after c), then a's old item left.
    EXPECT_EQ(texts(st), (std::vector<std::string>{"\"b\"", "\"c\"", "\"a\"", "\"d\""}));
    EXPECT_EQ(st.op_len(), 4u);
    EXPECT_EQ(items(st)[2], (ItemView{IdFull{P, 30, 5}, IdLp{1, 0}}));
    // The old item can no longer be found by its id, while the element is still {1, 0} and its pos
    // names the new item {P, 30}. Code that holds on to an item id across a move would lose the
    // element.
    EXPECT_FALSE(st.leaf_of(IdLp{1, 0}).has_value());
    EXPECT_EQ(st.element(CompactIdLp(1, 0))->pos, (IdLp{P, 30}));
    expect_consistent(st);
}

TEST(MovableListLocal, MoveBackwardAndInPlace) {
    MovableListState st(kMovable);
    ml_insert(st, 0, VeskValueList{s("a"), s("b"), s("c"), s("d")}, IdFull{1, 0, 0});
    // Moving back needs no shift: d goes in at 1 and pushes b and c along. A forward move goes in
    // one past the target instead, because taking out the old item then moves the new one back by
    // one.
    ml_move(st, 3, 1, IdLp{1, 3}, IdFull{P, 30, 5});
    EXPECT_EQ(texts(st), (std::vector<std::string>{"\"a\"", "\"d\"", "\"b\"", "\"c\""}));
    // from = to: the same place on a new item carrying the move's id.
    ml_move(st, 2, 2, IdLp{1, 1}, IdFull{P, 31, 6});
    EXPECT_EQ(texts(st), (std::vector<std::string>{"\"a\"", "\"d\"", "\"b\"", "\"c\""}));
    EXPECT_EQ(items(st)[2], (ItemView{IdFull{P, 31, 6}, IdLp{1, 1}}));
    EXPECT_EQ(st.op_len(), 4u);
    expect_consistent(st);
}

TEST(MovableListLocal, DeleteForwardAndBackward) {
    MovableListState st(kMovable);
    ml_insert(st, 0, VeskValueList{s("0"), s("1"), s("2"), s("3"), s("4"), s("5"), s("6"), s("7")}, IdFull{1, 0, 0});
    // Backward from 5: op positions 4 and 5.
    ml_delete(st, 5, -2, IdFull{P, 10, 0});
    EXPECT_EQ(texts(st), (std::vector<std::string>{"\"0\"", "\"1\"", "\"2\"", "\"3\"", "\"6\"", "\"7\""}));
    // Positions refer to the list the first delete left, 0 1 2 3 6 7, so two items from position 1
    // are "1" and "2". The id's counter is 2 because the first delete, of length two, took 0 and
    // 1.
    ml_delete(st, 1, 2, IdFull{P, 11, 2});
    EXPECT_EQ(texts(st), (std::vector<std::string>{"\"0\"", "\"3\"", "\"6\"", "\"7\""}));
    // Deleting an item takes its element out of the map as well: 8 - 2 - 2 = 4.
    EXPECT_EQ(st.elements().size(), 4u);
    expect_consistent(st);
}

TEST(MovableListLocal, DeleteAndSetReportRemovedChildren) {
    MovableListState st(kMovable);
    ml_insert(st, 0, VeskValueList{VeskValue(child(1)), s("x")}, IdFull{1, 0, 0});
    EXPECT_EQ(st.child_index(child(1)), std::optional<std::uint64_t>(0));
    // A set of a child over another child reports the old one.
    auto removed = ml_set(st, IdLp{1, 0}, VeskValue(child(2)), IdFull{P, 5, 0});
    EXPECT_EQ(removed, std::vector<ContainerID>{child(1)});
    EXPECT_EQ(st.child_index(child(2)), std::optional<std::uint64_t>(0));
    EXPECT_FALSE(st.child_index(child(1)).has_value());
    // Setting the same child again removes nothing.
    EXPECT_TRUE(ml_set(st, IdLp{1, 0}, VeskValue(child(2)), IdFull{P, 6, 1}).empty());
    // The child moves with its element.
    ml_move(st, 0, 1, IdLp{1, 0}, IdFull{P, 7, 2});
    // The child lookup follows the element to its new item, so the delete at position 1 below hits
    // child(2) and must report it.
    EXPECT_EQ(st.child_index(child(2)), std::optional<std::uint64_t>(1));
    removed = ml_delete(st, 1, 1, IdFull{P, 8, 3});
    EXPECT_EQ(removed, std::vector<ContainerID>{child(2)});
    EXPECT_FALSE(st.child_index(child(2)).has_value());
    expect_consistent(st);
}

TEST(MovableListLocal, BrokenLocalOpsStop) {
    MovableListState st = abcde();
    // Four operations that do not fit the state: content for another container type, a set and a
    // move naming an unknown element, and an insert at 9 in a list of 5. They must throw without
    // leaving a partial change, which the closing checks look for.
    EXPECT_THROW(st.apply_local_op(RawOpContent(RawTextInsert{"x", 0}), IdFull{P, 9, 0}), FatalError);
    EXPECT_THROW(ml_set(st, IdLp{5, 5}, s("q"), IdFull{P, 9, 0}), FatalError);
    EXPECT_THROW(ml_move(st, 0, 1, IdLp{5, 5}, IdFull{P, 9, 0}), FatalError);
    EXPECT_THROW(ml_insert(st, 9, VeskValueList{s("q")}, IdFull{P, 9, 0}), FatalError);
    EXPECT_EQ(texts(st).size(), 5u);
    expect_consistent(st);
}

// --- positions and the whole list ---

// x, dead, y, dead, z
MovableListState with_dead_items() {
    MovableListState st(kMovable);
    // The value id and the position id both equal the element id, as they do after a plain insert.
    auto el = [](Lamport l, const char* v) {
        return std::pair<CompactIdLp, Element>(CompactIdLp(1, l), Element{s(v), IdLp{1, l}, IdLp{1, l}});
    };
    // Items are appended, so the calls must follow list order. nullopt makes a dead item, which
    // takes an op position (1 and 3 here) but no user position.
    st.push_decoded_item(IdFull{1, 0, 0}, el(0, "x"));
    st.push_decoded_item(IdFull{1, 1, 1}, std::nullopt);
    st.push_decoded_item(IdFull{1, 2, 2}, el(2, "y"));
    st.push_decoded_item(IdFull{1, 3, 3}, std::nullopt);
    st.push_decoded_item(IdFull{1, 4, 4}, el(4, "z"));
    return st;
}

TEST(MovableListPositions, TranslateBetweenKinds) {
    MovableListState st = with_dead_items();
    expect_consistent(st);
    using K = ListIndexKind;
    struct Case {
        std::uint64_t index;
        K from;
        K to;
        std::optional<std::uint64_t> want;
    };
    // The end is a valid index in both kinds, user 3 and op 5; one further gives nullopt. Going
    // from op to user counts the visible items before the position, so the dead item at op 1 gives
    // 1 (x) and the one at op 3 gives 2 (x, y).
    const Case cases[] = {
        {0, K::User, K::Op, 0}, {1, K::User, K::Op, 2}, {2, K::User, K::Op, 4}, {3, K::User, K::Op, 5},
        {4, K::User, K::Op, std::nullopt}, {5, K::Op, K::User, 3}, {6, K::Op, K::User, std::nullopt},
        {1, K::Op, K::User, 1}, {3, K::Op, K::User, 2}, {2, K::User, K::User, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(st.translate_index(c.index, c.from, c.to), c.want) << c.index;
    }
    EXPECT_EQ(show(st.element_at(2)->value), "\"z\"");
    EXPECT_EQ(st.element_at(3), nullptr);
    // A dead item can still be looked up by id. Its user position is the number of visible items
    // before it, which is also that of the next visible item, z.
    EXPECT_EQ(st.pos_of_elem(*st.leaf_of(IdLp{1, 3}), K::Op), 3u);
    EXPECT_EQ(st.pos_of_elem(*st.leaf_of(IdLp{1, 3}), K::User), 2u);
}

TEST(MovableListPositions, WholeListEventInRunsOfEight) {
    TestDoc doc;
    MovableListState empty(kMovable);
    auto none = empty.to_diff(doc.access);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    MovableListState st(kMovable);
    VeskValueList ten;
    for (int i = 0; i < 10; ++i) ten.push_back(VeskValue(i));
    ml_insert(st, 0, ten, IdFull{1, 0, 0});
    auto d = st.to_diff(doc.access);
    ASSERT_TRUE(d.has_value());
    auto its = d->items();
    // Ten values are cut after the eighth, giving runs of 8 and 2. Replaying both on an empty list
    // must give the list's own texts, so the cut may not lose or reorder anything.
    ASSERT_EQ(its.size(), 2u);
    EXPECT_EQ(its[0].value.size(), 8u);
    EXPECT_EQ(its[1].value.size(), 2u);
    EXPECT_FALSE(its[0].attr.from_move);
    EXPECT_FALSE(its[1].attr.from_move);
    EXPECT_EQ(apply_event({}, *d), texts(st));
}

TEST(MovableListPositions, ChildContainersBecomeReferences) {
    TestDoc doc;
    MovableListState st(kMovable);
    ml_insert(st, 0, VeskValueList{VeskValue(child(3))}, IdFull{1, 0, 0});
    auto d = st.to_diff(doc.access);
    ASSERT_TRUE(d.has_value());
    const auto its = d->items();
    const auto& v = its.at(0).value[0];
    ASSERT_TRUE(std::holds_alternative<ChildContainerRef>(v));
    EXPECT_EQ(std::get<ChildContainerRef>(v).type, ContainerType::Map);
    // The event carries an arena index instead of the id, so the reference has meaning only
    // together with the arena that registered it; mapping it back must give child(3).
    EXPECT_EQ(doc.arena.idx_to_id(std::get<ChildContainerRef>(v).idx), std::optional<ContainerID>(child(3)));
}

// --- value iteration ---

TEST(MovableListValues, YieldsVisibleValuesInOrder) {
    MovableListState empty(kMovable);
    EXPECT_FALSE(empty.values().next().has_value());

    MovableListState st = with_dead_items();
    EXPECT_EQ(texts(st), (std::vector<std::string>{"\"x\"", "\"y\"", "\"z\""}));
    // After a set, the new value at the element's place.
    ml_set(st, IdLp{1, 2}, s("Y"), IdFull{P, 9, 0});
    EXPECT_EQ(texts(st), (std::vector<std::string>{"\"x\"", "\"Y\"", "\"z\""}));
    // An element written at lamport 0 is an element.
    EXPECT_EQ(st.element(CompactIdLp(1, 0))->value_id.lamport, 0u);
    EXPECT_EQ(texts(st).front(), "\"x\"");
}

TEST(MovableListValues, NeverEntersSubtreesWithoutVisibleItems) {
    MovableListState st(kMovable);
    const int n = 10000;
    for (int i = 0; i < n; ++i) {
        std::optional<std::pair<CompactIdLp, Element>> el;
        const auto l = static_cast<Lamport>(i);
        // Items 0 to 4999 are dead and 5000 to 9999 visible. Keeping the dead ones together makes
        // whole subtrees without a visible item, which the iterator has to skip.
        if (i >= n / 2) el.emplace(CompactIdLp(1, l), Element{VeskValue(i), IdLp{1, l}, IdLp{1, l}});
        st.push_decoded_item(IdFull{1, l, i}, std::move(el));
    }
    auto it = st.values();
    int count = 0;
    while (auto v = it.next()) {
        EXPECT_EQ(*v->as_i64(), n / 2 + count);
        ++count;
    }
    EXPECT_EQ(count, n / 2);
    // Leaves of the visible half plus the nodes above them, and the few nodes on the
    // border: far fewer than all 10^4 leaves and their nodes.
    EXPECT_LT(it.visited(), static_cast<std::uint64_t>(n / 2 + n / 2 / 5 + 64));
    // The upper bound above is 5000 + 1000 + 64 = 6064, which a walk over all 10000 leaves would
    // break. This lower bound guards the counter itself: yielding 5000 values takes at least 5000
    // leaf visits, so a count left at zero cannot pass.
    EXPECT_GE(it.visited(), static_cast<std::uint64_t>(n / 2));
}

}  // namespace
}  // namespace vesk
