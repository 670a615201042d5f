/*
 * Applies local edits through the fixture and checks what they leave behind: parent and depth
 * entries in the arena, the set of containers changed in an open transaction, and the resulting
 * values. Refused edits are checked as well, both for their error text and for leaving no trace in
 * the arena or the store.
 */
#include <gtest/gtest.h>

#include "state_fixture.hpp"

namespace vesk {
namespace {

using testing::StateFixture;

TEST(LocalOps, MapSetOfAContainerRegistersItsParentAndDepth) {
    StateFixture f;
    const ContainerIdx m = f.root("m", ContainerType::Map);
    const ContainerIdx child = f.map_child(m, "c", ContainerType::List);
    EXPECT_EQ(**f.arena->get_parent(child), m);
    // A container directly under a root has depth 2.
    EXPECT_EQ(f.arena->get_depth(child), 2);
}

TEST(LocalOps, ListInsertRegistersEveryContainerValue) {
    StateFixture f;
    const ContainerIdx l = f.root("l", ContainerType::List);
    const ContainerID a = ContainerID::normal(1, 0, ContainerType::Map);
    const ContainerID b = ContainerID::normal(1, 1, ContainerType::Text);
    // One insert carries two container values, so registration has to walk the whole list and not
    // stop at the first.
    ASSERT_TRUE(f.list_insert(l, 0, {VeskValue(a), VeskValue(b)}).has_value());
    for (const ContainerID& id : {a, b}) {
        const ContainerIdx idx = *f.arena->find_idx(id);
        EXPECT_EQ(**f.arena->get_parent(idx), l);
        EXPECT_EQ(f.arena->get_depth(idx), 2);
    }
}

TEST(LocalOps, OpenTransactionRecordsChangedContainers) {
    StateFixture f;
    const ContainerIdx m = f.root("m", ContainerType::Map);
    ASSERT_TRUE(f.map_set(m, "k", VeskValue(1)).has_value());
    // With no transaction open, a write must leave the set untouched.
    EXPECT_TRUE(f.state.changed_in_txn.empty());
    f.state.transaction_open = true;
    ASSERT_TRUE(f.map_set(m, "k", VeskValue(2)).has_value());
    EXPECT_TRUE(f.state.changed_in_txn.contains(m));

    // Runs of ops into one container, switching back and forth, and a set emptied in
    // between: every container written while the transaction is open is in the set.
    const ContainerIdx n = f.root("n", ContainerType::Map);
    ASSERT_TRUE(f.map_set(n, "k", VeskValue(3)).has_value());
    ASSERT_TRUE(f.map_set(n, "j", VeskValue(4)).has_value());
    EXPECT_EQ(f.state.changed_in_txn, (std::unordered_set<ContainerIdx>{m, n}));
    f.state.changed_in_txn.clear();
    // n was also the last container written before the clear, so this write must add it again and
    // not be skipped as a repeat.
    ASSERT_TRUE(f.map_set(n, "k", VeskValue(5)).has_value());
    EXPECT_EQ(f.state.changed_in_txn, (std::unordered_set<ContainerIdx>{n}));
    ASSERT_TRUE(f.map_set(m, "k", VeskValue(6)).has_value());
    ASSERT_TRUE(f.map_set(n, "k", VeskValue(7)).has_value());
    EXPECT_EQ(f.state.changed_in_txn, (std::unordered_set<ContainerIdx>{m, n}));
    f.state.reset();
    // Opened again after the reset, and the root is looked up anew, so nothing below relies on
    // flags or indexes from before it. The final set must hold this container alone.
    f.state.transaction_open = true;
    const ContainerIdx again = f.root("n", ContainerType::Map);
    ASSERT_TRUE(f.map_set(again, "k", VeskValue(8)).has_value());
    EXPECT_EQ(f.state.changed_in_txn, (std::unordered_set<ContainerIdx>{again}));
}

TEST(LocalOps, UnknownContainersRefuseAndTreesRefuseOtherKindsOps) {
    StateFixture f;
    const ContainerIdx u = f.root("u", ContainerType::unknown(9));
    const ContainerID child = f.next_child(ContainerType::Map);
    auto r = f.map_set(u, "k", VeskValue(child));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Unknown Error (cannot edit a container of unknown kind)");
    // The refusal has to come before the child is registered, otherwise a failed edit would leave
    // an id in the arena that no container holds.
    EXPECT_FALSE(f.arena->find_idx(child).has_value());
    // Nor may the failed edit create a state for the unknown container.
    EXPECT_EQ(f.state.store().inner().get_wrapper(u), nullptr);

    const ContainerIdx tree = f.root("tree", ContainerType::Tree);
    // A tree is a known kind, so it gets past the first check and fails with a different message.
    auto t = f.map_set(tree, "k", VeskValue(1));
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().display(), "Unknown Error (not a tree op)");
}

TEST(LocalOps, EditsReachEveryKindState) {
    StateFixture f;
    const ContainerIdx t = f.root("t", ContainerType::Text);
    const ContainerIdx l = f.root("l", ContainerType::List);
    const ContainerIdx c = f.root("c", ContainerType::Counter);
    ASSERT_TRUE(f.text_insert(t, 0, "hello").has_value());
    // Position 5 is the end of "hello", so this is an append.
    ASSERT_TRUE(f.text_insert(t, 5, "!").has_value());
    ASSERT_TRUE(f.list_insert(l, 0, {VeskValue(1), VeskValue(2)}).has_value());
    ASSERT_TRUE(f.counter_add(c, 1.5).has_value());
    ASSERT_TRUE(f.counter_add(c, -0.5).has_value());
    EXPECT_EQ(f.value(t), VeskValue::string("hello!"));
    EXPECT_EQ(f.value(l), VeskValue::list({VeskValue(1), VeskValue(2)}));
    // 1.5 - 0.5 is exact in binary floating point, so plain equality is enough.
    EXPECT_EQ(f.value(c), VeskValue(1.0));
}

}  // namespace
}  // namespace vesk
