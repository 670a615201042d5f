/*
 * Checks the B-tree's single operations on small trees whose node sizes are known in advance, so
 * that each split, merge, cut and cache update can be compared with exact numbers. Appends give
 * full nodes of 11 and bulk builds give nodes of 10, and the tests reach a wanted shape from
 * there. Where no ordinary edit gives the shape, nodes are cut down by hand and their caches
 * recomputed before the operation under test runs. Structural results are read straight from the
 * nodes, and most scenarios then finish with the tree's own invariant check.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "btree_test_kinds.hpp"

namespace vesk {
namespace {

using namespace testkinds;

// Returns the largest child count in the subtree under n. It descends only through internal refs,
// so the recursion ends at the nodes that hold leaves.
template <class Tree>
std::size_t max_children(const Tree& t, Index n) {
    const auto& nd = t.node(n);
    std::size_t m = nd.children.size();
    for (const auto& c : nd.children) {
        if (c.index.is_internal()) m = std::max(m, max_children(t, c.index.index));
    }
    return m;
}

// c has to be an internal ref, since its index is looked up among the nodes.
template <class Tree>
std::size_t children_of(const Tree& t, ChildRef c) {
    return t.node(c.index).children.size();
}

// Element i has value i, so a value tells its original position. Building by appends matters too:
// 12 elements give nodes of 11 and 1, which later tests count on.
BTree<ListKind> list_of(std::size_t n) {
    BTree<ListKind> t;
    for (std::size_t i = 0; i < n; ++i) t.push_back(ListElem{i});
    return t;
}

std::vector<std::uint64_t> values(const BTree<ListKind>& t) {
    std::vector<std::uint64_t> out;
    auto it = t.iter();
    while (const ListElem* e = it.next()) out.push_back(e->value);
    return out;
}

// Strips a node down to `keep` children, freeing the rest (caches are fixed later).
template <class Tree>
void strip(Tree& t, Index n, std::size_t keep) {
    auto& children = t.node(n).children;
    while (children.size() > keep) {
        // The ref is copied out first, because pop_back drops the entry that holds it.
        ChildRef c = children.back().index;
        children.pop_back();
        t.free_subtree(c);
    }
}

// Children are updated before the root, whose cache summarises theirs. It goes one level down
// only, which is enough for trees whose nodes below the root hold just leaves.
template <class Tree>
void refresh_root_children(Tree& t) {
    const auto& r = t.node(t.root_index());
    for (const auto& c : r.children) {
        if (c.index.is_internal()) t.update_cache(c.index, false, std::nullopt);
    }
    t.update_cache(t.root(), false, std::nullopt);
}

TEST(BTreeQuery, EmptyTreeAndLengthFinders) {
    BTree<ListKind> empty;
    // Without a root cache to skip over, the finder comes back unchanged, with all 7 still
    // remaining.
    auto [none, finder] = empty.query(ListFinder(7));
    EXPECT_FALSE(none.has_value());
    EXPECT_EQ(finder.remaining, 7u);
    EXPECT_FALSE(empty.last_cursor().has_value());

    BTree<RunKind> text;
    BTreeCursor a = text.push_back(ByteRun{'a', 2, false});
    BTreeCursor b = text.push_back(ByteRun{'b', 2, false});
    struct Row {
        std::uint64_t pos;
        LeafIndex leaf;
        std::uint64_t offset;
        bool found;
    };
    // The text is "aabb". Position 2 is the border and belongs to the start of b. Position 4 is
    // the end: it stays in the last leaf at offset 2 and counts as not found. Position 5
    // overshoots, and the offset grows to 3 although the run has only 2 units.
    for (const Row& r : {Row{2, b.leaf, 0, true}, Row{4, b.leaf, 2, false}, Row{5, b.leaf, 3, false},
                         Row{1, a.leaf, 1, true}, Row{0, a.leaf, 0, true}}) {
        auto [q, f] = text.query(RunFinder(r.pos));
        ASSERT_TRUE(q.has_value());
        EXPECT_EQ(q->cursor.leaf, r.leaf) << r.pos;
        EXPECT_EQ(q->cursor.offset, r.offset) << r.pos;
        EXPECT_EQ(q->found, r.found) << r.pos;
    }
    // A position at a run's end stays in that run for the greater-or-equal finder.
    auto [ge, gf] = text.query(RunEndFinder(2));
    EXPECT_EQ(ge->cursor.leaf, a.leaf);
    EXPECT_EQ(ge->cursor.offset, 2u);
    EXPECT_FALSE(ge->found);

    BTree<ListKind> list = list_of(3);
    // For a list of three, position 3 is the end, reported as offset 1 behind the last element
    // rather than as a missing cursor.
    auto [end, ef] = list.query(ListFinder(3));
    EXPECT_EQ(list.get_elem(end->cursor.leaf)->value, 2u);
    EXPECT_EQ(end->cursor.offset, 1u);
    EXPECT_FALSE(end->found);
    auto [last, lf] = list.query(ListFinder(2));
    EXPECT_EQ(last->cursor.offset, 0u);
    EXPECT_TRUE(last->found);
    EXPECT_FALSE(lf.leaf_parent.has_value());  // leaves hang under the root
    // The finder also records where it went: the leaf is child 2 of its parent.
    EXPECT_EQ(lf.leaf_position, 2u);
}

TEST(BTreeQuery, SplitAtCursorCases) {
    BTree<ListKind> list = list_of(3);
    auto [first, f0] = list.query(ListFinder(0));
    // A cursor at offset 0 already sits between two elements, so nothing is cut and no leaf is
    // created.
    InsertionPoint at0 = list.split_at_cursor(first->cursor);
    EXPECT_EQ(at0.position, 0u);
    EXPECT_FALSE(at0.prev.has_value());
    EXPECT_FALSE(at0.new_leaf.has_value());
    // Offset 1 of a list item is offset 0 of the next one.
    InsertionPoint at1 = list.split_at_cursor(BTreeCursor{first->cursor.leaf, 1});
    EXPECT_EQ(at1.position, 1u);
    ASSERT_TRUE(at1.next.has_value());
    EXPECT_EQ(list.get_elem(at1.next->leaf)->value, 1u);
    // last_cursor points behind the last element, so the insertion point is position 3 with no
    // next leaf.
    auto lastc = *list.last_cursor();
    InsertionPoint atend = list.split_at_cursor(lastc);
    EXPECT_FALSE(atend.next.has_value());
    EXPECT_EQ(atend.position, 3u);
    try {
        // A list element has length 1, so offset 2 lies outside it and must throw. FAIL() catches
        // the case where the call returns normally.
        list.split_at_cursor(BTreeCursor{lastc.leaf, 2});
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "elem.rle_len=1 but pos.offset=2 Elem:ListElem(2)");
    }

    // Inside an element whose parent holds 11 children: the parent is split first.
    BTree<RunKind> runs;
    // Alternating letters keep neighbours from joining, so there are 11 leaves of 4 units each.
    for (int i = 0; i < 11; ++i) runs.push_back(ByteRun{static_cast<char>('a' + i % 2), 4, false});
    ASSERT_EQ(runs.node(runs.root_index()).children.size(), 11u);
    // Runs 0 to 4 cover 20 units, so unit 22 is offset 2 inside run 5, and the cut needs room for
    // a twelfth leaf.
    auto [mid, mf] = runs.query(RunFinder(22));
    InsertionPoint cut = runs.split_at_cursor(mid->cursor);
    ASSERT_TRUE(cut.new_leaf.has_value());
    // The 11 children moved into two nodes under the root, and the cut added one leaf to them.
    EXPECT_EQ(runs.node(runs.root_index()).children.size(), 2u);
    EXPECT_EQ(runs.leaf_count(), 12u);
    EXPECT_NO_THROW(runs.check_invariants());
}

TEST(BTreeQuery, NeighboursRoutesAndStaleChildren) {
    BTree<ListKind> t = list_of(200);
    EXPECT_FALSE(t.next_node(t.root()).has_value());
    auto lastc = *t.last_cursor();
    EXPECT_FALSE(t.next_node(ChildRef::to_leaf(lastc.leaf)).has_value());
    auto [first, ff] = t.query(ListFinder(0));
    EXPECT_FALSE(t.prev_node(ChildRef::to_leaf(first->cursor.leaf)).has_value());
    // Walking next_node from the first leaf visits every leaf in order.
    std::vector<std::uint64_t> seen;
    std::optional<ChildRef> cur = ChildRef::to_leaf(first->cursor.leaf);
    // Started at a leaf, next_node stays on the leaf level and crosses from one parent to the
    // next. unwrap_leaf would throw if it ever returned a node.
    while (cur) {
        seen.push_back(t.get_elem(unwrap_leaf(*cur))->value);
        cur = t.next_node(*cur);
    }
    EXPECT_EQ(seen, values(t));
    EXPECT_EQ(t.path_to(t.root()).size(), 1u);

    BTree<ListKind> flat = list_of(5);
    auto [q, qf] = flat.query(ListFinder(3));
    auto route = flat.path_to(ChildRef::to_leaf(q->cursor.leaf));
    // A path has one entry per level, here the root and the leaf. arr is the index within the
    // parent, 3 for the fourth element.
    ASSERT_EQ(route.size(), 2u);
    EXPECT_EQ(route[1].arr, 3u);
    // Free two leaves behind the tree's back; the rest keep their order.
    auto& kids = flat.node(flat.root_index()).children;
    // Both refs are taken before anything is freed, while indexes 1 and 3 still mean values 1 and
    // 3.
    ChildRef gone1 = kids[1].index, gone3 = kids[3].index;
    flat.free_subtree(gone1);
    flat.free_subtree(gone3);
    // The root still lists the two freed leaves. They have to be dropped from its children before
    // its cache is recomputed from what is left.
    flat.drop_stale_children(flat.root_index());
    flat.update_cache(flat.root(), false, std::nullopt);
    EXPECT_EQ(values(flat), (std::vector<std::uint64_t>{0, 2, 4}));
}

TEST(BTreeInsert, SplitsAndPushBack) {
    BTree<ListKind> t;
    // Kept to show below that the root has the same index after it splits: its children move down
    // into new nodes and the root itself stays.
    Index root = t.root_index();
    std::vector<LeafIndex> leaves;
    for (int i = 0; i < 12; ++i) leaves.push_back(t.push_back(ListElem{static_cast<std::uint64_t>(i)}).leaf);
    // An append splits the full last node keeping the left part full: 11 + 1.
    const auto& r = t.node(root);
    ASSERT_EQ(r.children.size(), 2u);
    EXPECT_EQ(children_of(t, r.children[0].index), 11u);
    EXPECT_EQ(children_of(t, r.children[1].index), 1u);
    EXPECT_EQ(t.root_index(), root);
    EXPECT_EQ(t.tree_cache().count, 12u);

    // Filling the first node to 12 by inserting at its start splits it 6 + 6 and the
    // later sibling is renumbered.
    {
        auto [q, f] = t.query(ListFinder(0));
        t.insert_at_cursor(q->cursor, ListElem{100u});
    }
    // Fetched again, since the insert added a node and changed the root's children.
    const auto& r2 = t.node(root);
    ASSERT_EQ(r2.children.size(), 3u);
    const std::size_t sizes[] = {6, 6, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        // The old second node moved from position 1 to 2, and its stored position has to follow,
        // or walking up from it would land on the wrong child.
        EXPECT_EQ(t.node(r2.children[i].index.index).position_in_parent, i);
        EXPECT_EQ(children_of(t, r2.children[i].index), sizes[i]);
    }
    EXPECT_NO_THROW(t.check_invariants());
    // Leaf handles taken at push time still name the same elements after two splits moved the
    // leaves to other parents.
    for (std::size_t i = 0; i < leaves.size(); ++i) EXPECT_EQ(t.get_elem(leaves[i])->value, i);

    // Appends alone leave every node but the rightmost ones full: about n / 11 nodes
    // above the leaves, where halved splits would leave n / 6.
    BTree<ListKind> long_list = list_of(10000);
    // The bound is 909 + 82 + 20 = 1011 nodes. Nodes of 6 would need 1666 on the lowest level
    // alone.
    EXPECT_LE(long_list.node_count(), 10000u / 11 + 10000u / 121 + 20);
    EXPECT_EQ(values(long_list).size(), 10000u);
    EXPECT_NO_THROW(long_list.check_invariants());

    // A node of 11 split keeps 5 and moves 6.
    BTree<ListKind> eleven = list_of(11);
    eleven.split_node(eleven.root_index());
    const auto& e = eleven.node(eleven.root_index());
    EXPECT_EQ(children_of(eleven, e.children[0].index), 5u);
    EXPECT_EQ(children_of(eleven, e.children[1].index), 6u);
    EXPECT_NO_THROW(eleven.check_invariants());
}

// A kind that names its node capacity gets it everywhere: appends fill nodes to one
// short of it, a full node splits in halves, a bulk build fills to two short of it,
// and the invariant check holds nodes to it. Kinds that name none keep 12.
TEST(BTreeInsert, NodeCapacityIsPerKind) {
    static_assert(BTree<ListKind>::kCapacity == 12 && BTree<ListKind>::kBulkFanOut == 10);
    static_assert(BTree<WideListKind>::kCapacity == 24 && BTree<WideListKind>::kUnderfull == 12 &&
                  BTree<WideListKind>::kBulkFanOut == 22);
    BTree<WideListKind> t;
    // The 24th append fills the node to its capacity and splits it into 23 + 1. The insert at
    // position 0 then brings the first node back to 24, which splits evenly into 12 + 12.
    for (std::uint64_t i = 0; i < 24; ++i) t.push_back(ListElem{i});
    const auto& r = t.node(t.root_index());
    ASSERT_EQ(r.children.size(), 2u);
    EXPECT_EQ(children_of(t, r.children[0].index), 23u);
    EXPECT_EQ(children_of(t, r.children[1].index), 1u);
    {
        auto [q, f] = t.query(LenFinder<WideListKind, ListLen>(0));
        t.insert_at_cursor(q->cursor, ListElem{100u});
    }
    const auto& r2 = t.node(t.root_index());
    ASSERT_EQ(r2.children.size(), 3u);
    const std::size_t sizes[] = {12, 12, 1};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(children_of(t, r2.children[i].index), sizes[i]);
    EXPECT_NO_THROW(t.check_invariants());

    std::mt19937_64 rng(5);
    BTree<WideListKind> random;
    random.push_back(ListElem{0});
    for (std::uint64_t i = 1; i < 5000; ++i) {
        // At this point i elements are stored, so positions 0 to i are valid, the last one being
        // the end.
        auto [q, f] = random.query(LenFinder<WideListKind, ListLen>(rng() % (i + 1)));
        random.insert_at_cursor(q->cursor, ListElem{i});
    }
    EXPECT_NO_THROW(random.check_invariants());
    const std::size_t widest = max_children(random, random.root_index());
    // A width above 12 shows that this kind really uses its larger nodes and does not fall back to
    // the default capacity.
    EXPECT_GT(widest, 12u);
    EXPECT_LE(widest, 24u);

    BTree<WideListKind> bulk;
    std::vector<ListElem> elems;
    for (std::uint64_t i = 0; i < 1000; ++i) elems.push_back(ListElem{i});
    bulk.build_from_elements(std::move(elems));
    // 1000 is 45 x 22 + 10, so full bulk nodes of 22 must exist, and none may be wider.
    EXPECT_EQ(max_children(bulk, bulk.root_index()), 22u);
    EXPECT_EQ(bulk.tree_cache().count, 1000u);
    EXPECT_NO_THROW(bulk.check_invariants());
}

TEST(BTreeInsert, JoinsAndCuts) {
    BTree<RunKind> t;
    t.push_back(ByteRun{'a', 2, false});
    BTreeCursor merged = t.push_back(ByteRun{'a', 3, false});
    // The cursor marks where the new units begin inside the joined run: offset 2 of 5, still in a
    // single leaf.
    EXPECT_EQ(merged.offset, 2u);
    EXPECT_EQ(t.leaf_count(), 1u);
    EXPECT_EQ(t.tree_cache().len, 5);

    BTree<RunKind> cut;
    BTreeCursor c = cut.push_back(ByteRun{'a', 4, false});
    // Inserting at offset 2 of "aaaa" gives aa, b, aa. split_leaf names the new right half, while
    // the returned cursor points at the b.
    InsertOutcome out = cut.insert_at_cursor(BTreeCursor{c.leaf, 2}, ByteRun{'b', 1, false});
    ASSERT_TRUE(out.split_leaf.has_value());
    EXPECT_EQ(cut.get_elem(*out.split_leaf)->len, 2u);
    EXPECT_EQ(cut.get_elem(out.cursor.leaf)->ch, 'b');
    EXPECT_EQ(cut.leaf_count(), 3u);
    EXPECT_NO_THROW(cut.check_invariants());
    // A flagged run cut in two counts twice, merged back once: caches stay exact.
    BTree<RunKind> flags;
    BTreeCursor f = flags.push_back(ByteRun{'a', 4, true});
    // The cut gives a flagged run of 1, the b and a flagged run of 3, so two leaves carry the
    // flag.
    flags.insert_at_cursor(BTreeCursor{f.leaf, 1}, ByteRun{'b', 1, false});
    EXPECT_EQ(flags.tree_cache().flagged, 2);
    EXPECT_NO_THROW(flags.check_invariants());
}

TEST(BTreeInsert, ChangeLeaf) {
    // Two followers under a parent of 10: the parent splits 5 + 5 first, ends with 7.
    BTree<ListKind> t = list_of(10);
    auto [q, f] = t.query(ListFinder(2));
    LeafIndex x = q->cursor.leaf;
    // The callback leaves element 2 as it is and only returns followers, which must appear right
    // behind it in the order they were pushed.
    t.change_leaf(x, [](ListElem&) {
        LeafChange<ListElem> r;
        r.new_elems.push_back(ListElem{50});
        r.new_elems.push_back(ListElem{51});
        return r;
    });
    // The parent is looked up through the leaf after the call, because the split may have moved
    // the leaf to another node.
    EXPECT_EQ(t.node(t.leaf(x).parent).children.size(), 7u);
    EXPECT_EQ(values(t), (std::vector<std::uint64_t>{0, 1, 2, 50, 51, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_NO_THROW(t.check_invariants());

    // Emptying a leaf: 6 siblings left rebalance nothing; 5 left rebalance the parent.
    BTree<RunKind> runs;
    for (int i = 0; i < 12; ++i) runs.push_back(ByteRun{static_cast<char>('a' + i % 2), 1, false});
    runs.push_back(ByteRun{'a', 1, false});  // [6, 7]
    auto [last, lf] = runs.query(RunFinder(12));
    std::uint32_t nodes = runs.node_count();
    // Sets the run to length 0 and reports the change. change_leaf then takes the empty leaf out
    // of the tree, so the same callback serves both steps.
    auto empty_it = [](ByteRun& r) {
        r.len = 0;
        LeafChange<ByteRun> c;
        c.cache_changed = true;
        return c;
    };
    runs.change_leaf(last->cursor.leaf, empty_it);
    EXPECT_EQ(runs.node_count(), nodes);
    EXPECT_NO_THROW(runs.check_invariants());
    // 12 units are left after the first removal, so position 11 is again in the last run.
    auto [again, af] = runs.query(RunFinder(11));
    runs.change_leaf(again->cursor.leaf, empty_it);  // 5 left: merged with its sibling, root collapsed
    EXPECT_EQ(runs.node_count(), 1u);
    // 13 leaves less the two emptied ones are 11, which fit in the root alone.
    EXPECT_EQ(runs.node(runs.root_index()).children.size(), 11u);
    EXPECT_NO_THROW(runs.check_invariants());
}

TEST(BTreeCache, DifferencesMapsAndBulkBuild) {
    BTree<RunKind> t;
    for (int i = 0; i < 40; ++i) t.push_back(ByteRun{static_cast<char>('a' + i % 2), 2, false});
    auto [q, f] = t.query(RunFinder(0));
    LeafIndex a = q->cursor.leaf;
    auto [q2, f2] = t.query(RunFinder(2));
    LeafIndex b = q2->cursor.leaf;
    // Both leaves must share a parent, so that the two differences meet in one node and have to be
    // added there instead of one replacing the other.
    ASSERT_EQ(t.leaf(a).parent, t.leaf(b).parent);
    std::unordered_map<ChildRef, RunCache, std::hash<ChildRef>> diffs;
    for (LeafIndex l : {a, b}) {
        RunCache before = RunKind::elem_cache(*t.get_elem(l));
        // Writing through get_elem_mut leaves the caches alone. The difference between the
        // element's cache before and after is what brings the ancestors up to date.
        t.get_elem_mut(l)->len += 3;
        diffs[ChildRef::to_leaf(l)] = RunKind::cache_diff(RunKind::elem_cache(*t.get_elem(l)), before);
    }
    t.update_caches_by_diff_map(std::move(diffs));
    EXPECT_NO_THROW(t.check_invariants());
    // 40 runs of 2 units are 80, plus 3 for each edited run.
    EXPECT_EQ(t.tree_cache().len, 86);
    t.update_caches_by_diff_map({});
    EXPECT_NO_THROW(t.check_invariants());

    // A non-additive kind recomputes first and last along the path.
    BTree<OrderedKind> o;
    for (std::uint64_t i = 0; i < 30; ++i) o.push_back(ListElem{i});
    auto [oq, of] = o.query(OrderedFinder(0));
    o.get_elem_mut(oq->cursor.leaf)->value = 1000;
    // The leaf was edited directly, so the update starts there and has to reach the root, whose
    // first value changes with it.
    o.update_cache(ChildRef::to_leaf(oq->cursor.leaf), true, std::nullopt);
    EXPECT_EQ(o.tree_cache().first, 1000u);
    EXPECT_NO_THROW(o.check_invariants());

    BTree<ListKind> thirteen;
    thirteen.build_from_elements(std::vector<ListElem>(13));
    const auto& r = thirteen.node(thirteen.root_index());
    // A bulk node takes 10 children, so 13 elements give nodes of 10 and 3.
    ASSERT_EQ(r.children.size(), 2u);
    EXPECT_EQ(children_of(thirteen, r.children[0].index), 10u);
    EXPECT_EQ(children_of(thirteen, r.children[1].index), 3u);
    EXPECT_EQ(r.children[0].cache.count, 10u);
    EXPECT_NO_THROW(thirteen.check_invariants());
    EXPECT_THROW(BTree<ListKind>().build_from_elements({}), FatalError);

    BTree<ListKind> big;
    std::vector<ListElem> elems;
    for (std::uint64_t i = 0; i < 1000; ++i) elems.push_back(ListElem{i});
    big.build_from_elements(std::move(elems));
    for (std::uint64_t pos = 0; pos <= 1000; pos += 97) {
        // Each earlier insert moved the rest along by one, and pos / 97 counts those inserts. On
        // the third round pos is 194, two elements were added before it, and the query goes to
        // 196.
        auto [bq, bf] = big.query(ListFinder(pos + pos / 97));
        big.insert_at_cursor(bq->cursor, ListElem{5000 + pos});
    }
    for (int i = 0; i < 50; ++i) big.push_back(ListElem{9000u + static_cast<std::uint64_t>(i)});
    EXPECT_NO_THROW(big.check_invariants());
    // The capacity is 12, yet a node reaching 12 is split at once, so 11 is the widest that
    // remains after an edit.
    EXPECT_LE(max_children(big, big.root_index()), 11u);
}

// Elements handed over one at a time get their leaves at once; the finished tree is
// the one a whole-vector build gives, and an abandoned build leaves nothing readable.
TEST(BTreeBulkBuild, PushesLeavesInOrderAndFinishesIntoAValidTree) {
    // The sizes sit around the fan-out of 10: nothing, one leaf, one full node, one leaf more than
    // that, one leaf more than ten full nodes (10 x 10 + 1), and a tree several levels deep.
    for (std::uint64_t n : {0u, 1u, 10u, 11u, 101u, 12345u}) {
        BTree<ListKind> t;
        std::vector<LeafIndex> leaves;
        {
            BTree<ListKind>::BulkBuild build(t);
            for (std::uint64_t i = 0; i < n; ++i) leaves.push_back(build.push(ListElem{i}));
            build.finish();
            // finish() closes the build, and a later push must throw rather than add a leaf to the
            // completed tree.
            EXPECT_THROW(build.push(ListElem{0}), FatalError);
        }
        SCOPED_TRACE(n);
        EXPECT_EQ(t.tree_cache().count, n);
        EXPECT_EQ(t.empty(), n == 0);
        EXPECT_NO_THROW(t.check_invariants());
        // The handles returned by push came before the nodes above them existed, and they must
        // still name the same elements afterwards.
        for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(t.leaf(leaves[i]).elem.value, i);
        std::uint64_t expect = 0;
        auto it = t.iter();
        while (const ListElem* e = it.next()) EXPECT_EQ(e->value, expect++);
        EXPECT_EQ(expect, n);
        for (std::uint64_t pos = 0; pos < n; pos += 997) {
            auto [q, f] = t.query(ListFinder(pos));
            ASSERT_TRUE(q.has_value());
            EXPECT_EQ(q->cursor.leaf, leaves[pos]);
        }
        // Still a normal tree afterwards.
        t.push_back(ListElem{n});
        EXPECT_NO_THROW(t.check_invariants());
    }
    BTree<ListKind> full;
    full.push_back(ListElem{1});
    // A build may only start on an empty tree. The braces are needed: with parentheses the
    // statement would declare a new variable called full.
    EXPECT_THROW(BTree<ListKind>::BulkBuild{full}, FatalError);
    BTree<ListKind> abandoned;
    {
        // Leaves the block without finish(), so the destructor has to discard the 500 leaves
        // already pushed.
        BTree<ListKind>::BulkBuild build(abandoned);
        for (std::uint64_t i = 0; i < 500; ++i) build.push(ListElem{i});
    }
    EXPECT_TRUE(abandoned.empty());
}

TEST(BTreeRemove, RemovalAndDrains) {
    BTree<ListKind> one = list_of(1);
    auto [q, f] = one.query(ListFinder(0));
    EXPECT_EQ(one.remove_leaf(q->cursor.leaf)->value, 0u);
    EXPECT_TRUE(one.empty());
    // The handle now refers to a removed leaf. A second removal reports nothing instead of
    // failing, and the push below shows that the emptied tree still works.
    EXPECT_FALSE(one.remove_leaf(q->cursor.leaf).has_value());
    one.push_back(ListElem{7});
    EXPECT_EQ(values(one), (std::vector<std::uint64_t>{7}));

    BTree<ListKind> all = list_of(500);
    {
        auto d = all.drain(ListFinder(0), ListFinder(500));
        std::size_t n = 0;
        while (d.next()) ++n;
        EXPECT_EQ(n, 500u);
        d.finish();
    }
    // Draining everything frees all nodes except the root, which stays behind empty.
    EXPECT_EQ(all.node_count(), 1u);
    EXPECT_EQ(all.leaf_count(), 0u);
    EXPECT_EQ(all.tree_cache().count, 0u);
    EXPECT_NO_THROW(all.check_invariants());

    BTree<ListKind> dropped = list_of(300);
    { auto d = dropped.drain(ListFinder(20), ListFinder(250)); }
    // The drain was neither read nor finished, so its destructor alone removed the 230 elements
    // from 20 to 249.
    EXPECT_EQ(dropped.tree_cache().count, 70u);
    EXPECT_NO_THROW(dropped.check_invariants());
    auto v = values(dropped);
    // The two sides of the gap: 19 is the last value kept in front, and 250 the first one behind
    // it.
    EXPECT_EQ(v[19], 19u);
    EXPECT_EQ(v[20], 250u);
}

TEST(BTreeIter, RangeOffsets) {
    BTree<RunKind> t;
    std::vector<LeafIndex> leaves;
    // Each run differs in letter from its neighbour, so every push makes its own leaf of 3 units.
    for (int i = 0; i < 30; ++i) leaves.push_back(t.push_back(ByteRun{static_cast<char>('a' + i % 2), 3, false}).leaf);
    // From a cursor in the last leaf: one item with both offsets.
    auto it = t.iter_from(BTreeCursor{leaves.back(), 1});
    auto item = it.next();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->start, 1u);
    EXPECT_EQ(item->end, 3u);
    EXPECT_FALSE(it.next().has_value());
    // From the first leaf: every leaf, start only on the first, end only on the last.
    auto all = t.iter_from(BTreeCursor{leaves.front(), 2});
    std::size_t n = 0;
    while (auto x = all.next()) {
        // Offsets appear only on the leaves where the range begins or ends. A leaf in between has
        // neither, meaning it is covered in full.
        EXPECT_EQ(x->start.has_value(), n == 0);
        EXPECT_EQ(x->end.has_value(), n == 29);
        ++n;
    }
    EXPECT_EQ(n, 30u);
    // Between: an end at offset 0 of the next leaf yields only the start leaf.
    auto between = t.iter_between(BTreeCursor{leaves[4], 1}, BTreeCursor{leaves[5], 0});
    // The end cursor is at offset 0 of leaves[5], so no unit of that leaf is in the range and it
    // must not appear as an empty item.
    auto only = between.next();
    ASSERT_TRUE(only.has_value());
    EXPECT_EQ(only->leaf, leaves[4]);
    EXPECT_FALSE(between.next().has_value());
    // Both ends fall in one leaf, which gives a single item carrying both offsets.
    auto inside = t.iter_between(BTreeCursor{leaves[7], 1}, BTreeCursor{leaves[7], 2});
    auto both = inside.next();
    EXPECT_EQ(both->start, 1u);
    EXPECT_EQ(both->end, 2u);
    // Equal cursors describe an empty range, which gives no item at all.
    EXPECT_FALSE(t.iter_between(BTreeCursor{leaves[7], 0}, BTreeCursor{leaves[7], 0}).next().has_value());
}

TEST(BTreeAlloc, FreedSubtreeSlotsAreReusedInChildOrder) {
    BTree<ListKind> t;
    t.build_from_elements(std::vector<ListElem>(13));
    auto& r = t.node(t.root_index()).children;
    ChildRef small = r[1].index;
    std::vector<std::uint32_t> slots;
    // The second node holds the last 3 of the 13 leaves. Their slots are noted before the subtree
    // is freed.
    for (const auto& c : t.node(small.index).children) slots.push_back(c.index.index.slot);
    r.remove(1);
    t.free_subtree(small);
    std::vector<std::uint32_t> reused;
    for (int i = 0; i < 3; ++i) reused.push_back(t.push_back(ListElem{}).leaf.index.slot);
    // The pushes receive the freed slots in the order the leaves had under their parent, first
    // child first, and not reversed as a plain stack of freed slots would hand them out.
    EXPECT_EQ(reused, slots);
}

TEST(BTreeRebalance, PairsOfSiblings) {
    // One case: the sizes the two siblings are cut to, which of them is passed to the rebalance,
    // and the sizes expected under the root afterwards. Cutting only removes children, so first
    // can be at most 10 and second at most 11.
    struct Row {
        std::size_t first, second;
        std::size_t pass_on;  // 0: first, 1: second
        std::vector<std::size_t> after;
    };
    const std::vector<Row> rows{
        {6, 5, 1, {11}},     // a node of 5 and a left sibling of 6 merge into the node
        {7, 5, 1, {6, 6}},   // 5 and a left sibling of 7 even out
        {1, 11, 0, {6, 6}},  // a first child of 1 and a right sibling of 11
        {5, 6, 0, {11}},
        {6, 7, 0, {6, 7}},   // 13 children, difference 1: nothing moves
        {0, 8, 0, {8}},      // an emptied node is detached
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.first << "+" << row.second);
        BTree<ListKind> t;
        t.build_from_elements(std::vector<ListElem>(20));
        t.push_back(ListElem{});  // [10, 11]
        Index a = t.node(t.root_index()).children[0].index.index;
        Index b = t.node(t.root_index()).children[1].index.index;
        strip(t, a, row.first);
        strip(t, b, row.second);
        // Cutting leaves the caches stale, so they are recomputed here before the rebalance and
        // again after it, ahead of the invariant check.
        refresh_root_children(t);
        // A joint total of 11 fits in one node, so 6 + 5 merges. A total of 12 would fill a node
        // to capacity, so 7 + 5 is evened out to 6 + 6 instead.
        t.rebalance_underfull(row.pass_on == 0 ? a : b);
        refresh_root_children(t);
        std::vector<std::size_t> sizes;
        // After a merge the root still has one node below it, because this call does not collapse
        // the root; rebalance_upward in the next test does.
        for (const auto& c : t.node(t.root_index()).children) sizes.push_back(children_of(t, c.index));
        EXPECT_EQ(sizes, row.after);
        EXPECT_NO_THROW(t.check_invariants());
    }
}

TEST(BTreeRebalance, RootCollapse) {
    BTree<ListKind> t = list_of(12);  // root with nodes of 11 and 1
    Index a = t.node(t.root_index()).children[0].index.index;
    strip(t, a, 5);
    refresh_root_children(t);
    t.rebalance_upward(a);  // merges into one node of 6, then the root takes its children
    EXPECT_EQ(t.node_count(), 1u);
    EXPECT_EQ(t.node(t.root_index()).position_in_parent, 255u);
    EXPECT_EQ(t.node(t.root_index()).children.size(), 6u);
    EXPECT_NO_THROW(t.check_invariants());

    BTree<ListKind> single = list_of(1);
    // The only child is a leaf, not a node whose children could be taken over, so the call must
    // change nothing.
    single.collapse_root();
    EXPECT_EQ(single.node(single.root_index()).children.size(), 1u);
    EXPECT_TRUE(single.node(single.root_index()).children[0].index.is_leaf());
}

TEST(BTreeFatal, BrokenInvariantsAreExceptions) {
    BTree<ListKind> t = list_of(20);
    try {
        unwrap_leaf(t.root());
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "unwrap_leaf on internal node");
    }
    try {
        unwrap_internal(ChildRef::to_leaf(LeafIndex{}));
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "unwrap_internal on leaf node");
    }
    // The child array holds exactly the node capacity of 12, and the thirteenth entry throws
    // instead of overwriting memory.
    BTree<ListKind>::Children full;
    for (std::size_t i = 0; i < 12; ++i) full.push_back({});
    EXPECT_THROW(full.push_back({}), FatalError);

    // The second template argument limits a path to 4 levels, counting root and leaf. With 11
    // children per node that is used up near 11 x 11 x 11 = 1331 elements, well before 5000.
    BTree<ListKind, 4> shallow;
    try {
        for (int i = 0; i < 5000; ++i) {
            BTreeCursor c = shallow.push_back(ListElem{});
            (void)shallow.path_to(ChildRef::to_leaf(c.leaf));
        }
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "B-tree path exceeds 4 levels");
    }

    auto it = t.iter();
    it.next();
    // The push happens while the iterator is still open. Its next step must notice the change and
    // throw rather than go on over moved children.
    t.push_back(ListElem{});
    try {
        it.next();
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "B-tree modified during iteration");
    }
    t.check_invariants();  // the tree is intact and usable
}

TEST(BTreeOrder, LeafOrderAndCursorIndex) {
    BTree<ListKind> t = list_of(400);
    auto [a, af] = t.query(ListFinder(5));
    auto [b, bf] = t.query(ListFinder(350));
    // With four levels and different parents, the order of the two leaves has to be decided at a
    // common ancestor further up, not by their index within one node.
    ASSERT_GE(t.path_to(ChildRef::to_leaf(a->cursor.leaf)).size(), 4u);
    EXPECT_NE(t.leaf(a->cursor.leaf).parent, t.leaf(b->cursor.leaf).parent);
    EXPECT_EQ(t.leaf_order(a->cursor.leaf, b->cursor.leaf), std::strong_ordering::less);
    EXPECT_EQ(t.leaf_order(b->cursor.leaf, a->cursor.leaf), std::strong_ordering::greater);
    // A missing leaf stands for the end: it sorts after a real leaf and equals another missing
    // one.
    EXPECT_EQ(t.leaf_order(a->cursor.leaf, std::nullopt), std::strong_ordering::less);
    EXPECT_EQ(t.leaf_order(std::nullopt, std::nullopt), std::strong_ordering::equal);

    std::mt19937 rng(11);
    BTree<RunKind> runs;
    // prefix[p] is the weight of the first p units, so it has one entry more than there are units.
    // A first run "cc" gives 0, 3, 6.
    std::vector<std::int32_t> prefix{0};
    for (int i = 0; i < 300; ++i) {
        ByteRun r{static_cast<char>('a' + rng() % 3), 1 + static_cast<std::uint32_t>(rng() % 4), false};
        if (i % 2 == 0) r.flagged = true;  // alternate flags: neighbours never merge
        runs.push_back(r);
        for (std::uint32_t k = 0; k < r.len; ++k) prefix.push_back(prefix.back() + (r.ch - 'a' + 1));
    }
    // cursor_index takes two measures: this one reads a whole cache, the next one weighs the first
    // off units of the run under the cursor. Offset 2 in a run of 'c' adds 2 x 3 = 6.
    auto weight = [](const RunCache& c) { return static_cast<std::uint64_t>(c.weight); };
    auto inside = [](const ByteRun& r, std::uint64_t off) { return off * static_cast<std::uint64_t>(r.ch - 'a' + 1); };
    for (int i = 0; i < 1000; ++i) {
        // The last prefix entry is the end position, so it is left out and pos always falls on an
        // existing unit.
        std::size_t pos = rng() % (prefix.size() - 1);
        auto [q, qf] = runs.query(RunFinder(pos));
        EXPECT_EQ(runs.cursor_index(q->cursor, weight, inside), static_cast<std::uint64_t>(prefix[pos]));
    }
}

}  // namespace
}  // namespace vesk
