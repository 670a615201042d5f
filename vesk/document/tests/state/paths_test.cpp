/*
 * Asks a document state where a container sits, whether it is dead, what can be reached and when
 * the state counts as blank. The trees are built through StateFixture, whose edit helpers run the
 * local-op route, while a few cases enter ids in the arena directly to get links that no edit
 * would make. Deadness answers are kept in a cache inside the state, so in those tests the order
 * of edit, query and checkout decides the result.
 */
#include <gtest/gtest.h>

#include "state_fixture.hpp"
#include "ve_core/log.hpp"

namespace vesk {
namespace {

using testing::CountingKv;
using testing::StateFixture;

TEST(Paths, RootsAndMapChildren) {
    StateFixture f;
    const ContainerIdx m = f.root("m", ContainerType::Map);
    const ContainerIdx child = f.map_child(m, "k", ContainerType::Map);
    auto root_path = f.state.get_path(m);
    ASSERT_TRUE(root_path.has_value());
    ASSERT_EQ(root_path->size(), 1u);
    // A step pairs a container's id with the index it has in its parent. A root has no parent, so
    // its own name serves as the key.
    EXPECT_EQ((*root_path)[0], (PathStep{f.id_of(m), PathIndex::key(InternalString("m"))}));
    auto child_path = f.state.get_path(child);
    ASSERT_TRUE(child_path.has_value());
    ASSERT_EQ(child_path->size(), 2u);
    // Step 0 is the root, so the child's own step is the second one.
    EXPECT_EQ((*child_path)[1], (PathStep{f.id_of(child), PathIndex::key(InternalString("k"))}));
}

TEST(Paths, ListElementEndsWithItsPosition) {
    StateFixture f;
    const ContainerIdx l = f.root("l", ContainerType::List);
    ASSERT_TRUE(f.list_insert(l, 0, {VeskValue(1), VeskValue(2), VeskValue(3)}).has_value());
    // next_child reads the fixture's counter and list_insert moves it on, so the id has to be
    // taken before the insert that creates the child.
    const ContainerID child = f.next_child(ContainerType::Text);
    ASSERT_TRUE(f.list_insert(l, 3, {VeskValue(child)}).has_value());
    auto path = f.state.get_path(f.idx_of(child));
    ASSERT_TRUE(path.has_value());
    // The three plain values fill positions 0 to 2, so the child inserted at 3 is the fourth
    // element and its path ends in 3.
    EXPECT_EQ(path->back().index, PathIndex::position(3));
}

TEST(Paths, ParentThatCannotHoldTheChildGivesNoPath) {
    StateFixture f;
    const ContainerIdx t = f.root("t", ContainerType::Text);
    ASSERT_TRUE(f.text_insert(t, 0, "x").has_value());
    // The arena is told that the text is the parent, but no op put the map there. The parent link
    // exists while the parent's content has no such child, which ends in an empty path and a
    // warning instead of a wrong index.
    const ContainerIdx child = *f.arena->register_child(t, ContainerID::normal(4, 4, ContainerType::Map));
    ve_core::log::Capture capture;
    EXPECT_FALSE(f.state.get_path(child).has_value());
    EXPECT_TRUE(capture.contains("vesk::document", spdlog::level::warn, "Missing in parent's children"));
}

TEST(Paths, ContainerWithoutParentHasNoPathAndIsDead) {
    StateFixture f;
    // idx_of gives the id an index in the arena without naming a parent, so the walk upwards ends
    // at a container that is not a root.
    const ContainerIdx orphan = f.idx_of(ContainerID::normal(4, 4, ContainerType::Map));
    ve_core::log::Capture capture;
    EXPECT_FALSE(f.state.get_path(orphan).has_value());
    EXPECT_TRUE(capture.contains("vesk::document", spdlog::level::info, "Missing parent - container is deleted"));
    EXPECT_TRUE(*f.state.is_dead(orphan));
}

TEST(DeadContainers, ChainIsCachedAndWalkedAgainAfterCheckout) {
    StateFixture f;
    const ContainerIdx m = f.root("m", ContainerType::Map);
    const ContainerIdx c = f.map_child(m, "c", ContainerType::Map);
    const ContainerIdx g = f.map_child(c, "g", ContainerType::Map);
    EXPECT_FALSE(*f.state.is_dead(g));
    // A live answer leaves nothing in the cache. It could turn false with the next edit, as the
    // overwrite below shows.
    EXPECT_TRUE(f.state.dead_containers_cache().empty());

    // Overwriting "c" cuts c off from m, while g is still held by c. So g is dead through its
    // ancestor alone, and the walk has to go past the direct parent to find that out.
    ASSERT_TRUE(f.map_set(m, "c", VeskValue(0)).has_value());
    EXPECT_TRUE(*f.state.is_dead(g));
    EXPECT_TRUE(f.state.dead_containers_cache().contains(g));
    // Asking about g also stored c, the dead container passed on the way up.
    EXPECT_TRUE(f.state.dead_containers_cache().contains(c));
    EXPECT_FALSE(f.state.get_path(c).has_value());
    EXPECT_TRUE(*f.state.is_dead(c));  // from the cache

    // Written back: alive again once the cache is emptied by a checkout.
    ASSERT_TRUE(f.map_set(m, "c", VeskValue(f.id_of(c))).has_value());
    // The write put c back into m, yet the dead answer stays: a local edit does not clear the
    // cache.
    EXPECT_TRUE(*f.state.is_dead(g));
    // The diff names no containers, so the change in the answer comes from the checkout itself and
    // not from any content it applies.
    StateDiff empty;
    empty.trigger = EventTrigger::Checkout;
    ASSERT_TRUE(f.state.apply_diff(std::move(empty), DiffMode::Checkout).has_value());
    EXPECT_FALSE(*f.state.is_dead(g));
    EXPECT_TRUE(f.state.get_path(g).has_value());
}

TEST(DeadContainers, LongChainsAreWalkedWholeAndCachedBelowTheCut) {
    StateFixture f;
    std::vector<ContainerIdx> chain{f.root("m", ContainerType::Map)};
    // Together with the root this makes 41 containers, chain[0] to chain[40], each held by the one
    // before it under "c".
    for (int depth = 1; depth <= 40; ++depth) chain.push_back(f.map_child(chain.back(), "c", ContainerType::Map));
    EXPECT_FALSE(*f.state.is_dead(chain.back()));
    EXPECT_TRUE(f.state.dead_containers_cache().empty());

    // This removes chain[26] from chain[25], so indexes 26 to 40 are dead and 0 to 25 stay alive.
    ASSERT_TRUE(f.map_set(chain[25], "c", VeskValue(0)).has_value());
    EXPECT_TRUE(*f.state.is_dead(chain.back()));
    for (std::size_t k = 0; k < chain.size(); ++k) {
        // The cache is read before is_dead is called for the same k, so an entry found here cannot
        // come from the query on the next line.
        EXPECT_EQ(f.state.dead_containers_cache().contains(chain[k]), k > 25) << k;
        EXPECT_EQ(*f.state.is_dead(chain[k]), k > 25) << k;
    }
}

TEST(Structure, HasContainerLoadsRecordsFoundOnlyInTheStore) {
    StateFixture src;
    const ContainerIdx m = src.root("m", ContainerType::Map);
    const ContainerIdx c = src.map_child(m, "c", ContainerType::Counter);
    ASSERT_TRUE(src.counter_add(c, 1).has_value());
    // Writes the edited containers into the key-value store. The export below reads that store, so
    // it has to come after this call.
    src.state.store().inner().encode_all();
    SharedBytes table;
    {
        auto kv = src.state.store().inner().kv()->lock();
        table = *(*kv)->export_all();
    }
    const ContainerID cid = src.id_of(c);

    StateFixture f;
    ASSERT_TRUE(f.state.store().inner().decode(table).has_value());
    // The new fixture has the record as bytes in its store. Asking for the id is what brings in
    // the wrapper, so this call must precede the wrapper check.
    EXPECT_TRUE(*f.state.has_container(cid));
    EXPECT_NE(f.state.store().inner().get_wrapper(*f.arena->find_idx(cid)), nullptr);

    StateFixture blank;
    EXPECT_FALSE(*blank.state.has_container(ContainerID::normal(5, 5, ContainerType::Map)));
    // A root counts as present by its id alone, even in a blank state, while a normal id needs
    // something behind it.
    EXPECT_TRUE(*blank.state.has_container(ContainerID::root(InternalString("any"), ContainerType::Map)));
}

TEST(Structure, IsEmpty) {
    StateFixture f;
    EXPECT_TRUE(f.state.is_empty());
    // An open transaction makes the state non-empty even though no container has been touched.
    f.state.transaction_open = true;
    EXPECT_FALSE(f.state.is_empty());
    f.state.transaction_open = false;
    ASSERT_TRUE(f.map_set(f.root("m", ContainerType::Map), "k", VeskValue(1)).has_value());
    EXPECT_FALSE(f.state.is_empty());
}

TEST(Structure, ReachableContainersFollowValuesAndTerminate) {
    StateFixture f;
    const ContainerIdx m = f.root("m", ContainerType::Map);
    const ContainerIdx l = f.map_child(m, "l", ContainerType::List);
    const ContainerID text = f.next_child(ContainerType::Text);
    ASSERT_TRUE(f.list_insert(l, 0, {VeskValue(text)}).has_value());
    const ContainerIdx gone = f.map_child(m, "gone", ContainerType::Map);
    ASSERT_TRUE(f.map_set(m, "gone", VeskValue(1)).has_value());
    // A map value that refers back to its ancestor.
    ASSERT_TRUE(f.map_set(m, "loop", VeskValue(f.next_child(ContainerType::Map))).has_value());
    // Creating the map moved the counter on by one, so its id is one behind. With the counter at 5
    // after the op, the id has counter 4.
    const ContainerIdx loop = f.idx_of(ContainerID::normal(1, f.counter - 1, ContainerType::Map));
    // This closes a loop from m to the child and back to m. A walk that did not remember visited
    // containers would never return.
    ASSERT_TRUE(f.map_set(loop, "back", VeskValue(f.id_of(m))).has_value());

    auto set = f.state.reachable_containers();
    ASSERT_TRUE(set.has_value());
    EXPECT_TRUE(set->contains(f.id_of(m)));
    EXPECT_TRUE(set->contains(f.id_of(l)));
    EXPECT_TRUE(set->contains(text));
    EXPECT_TRUE(set->contains(f.id_of(loop)));
    // The container was created and may still have a wrapper, but no value refers to it any more,
    // so the walk from the roots does not meet it.
    EXPECT_FALSE(set->contains(f.id_of(gone)));
}

TEST(Structure, ResetLeavesABlankState) {
    StateFixture f;
    const ContainerIdx m = f.root("m", ContainerType::Map);
    ASSERT_TRUE(f.map_set(m, "k", VeskValue(1)).has_value());
    // Together with the map edit, these lines give reset something to clear: a version, a running
    // recording and a deadness query on an id without a parent.
    f.state.frontiers = Frontiers(ID{1, 0});
    f.state.start_recording(Frontiers());
    (void)f.state.is_dead(f.idx_of(ContainerID::normal(9, 9, ContainerType::Map)));
    f.state.reset();
    EXPECT_TRUE(f.state.frontiers.empty());
    EXPECT_TRUE(f.state.store().inner().store().empty());
    EXPECT_FALSE(f.state.recording());
    EXPECT_TRUE(f.state.dead_containers_cache().empty());
}

}  // namespace
}  // namespace vesk
