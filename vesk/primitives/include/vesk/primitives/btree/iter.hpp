/*
 * Walks leaves in order by keeping a route from the root and moving its last entry sideways with
 * advance_path, which climbs only when a node is used up. The full iterator's route ends at the
 * node holding the leaves, with a separate position inside it; the range iterator's route ends at
 * the leaf itself. Both remember the modification count at construction, because a changed tree
 * would leave their routes out of date. The rebalancing pass uses a route too, but looks it up
 * again after each round of changes.
 */
#pragma once
// Walking the elements in order, walking a range between two cursors, moving a route
// to the next node of its depth, and repairing underfull nodes along a route.
#include "vesk/primitives/btree/model.hpp"

namespace vesk {

// Every element from first to last. Using it after the tree changed is a fatal stop.
template <BTreeKind Kind, std::size_t kRoute>
class BTreeIter {
public:
    using Elem = typename Kind::Elem;

    explicit BTreeIter(const BTree<Kind, kRoute>& tree) : tree_(&tree), mods_(tree.modification_count()) {
        const auto& root = tree.node(tree.root_index());
        if (root.children.empty()) return;
        ChildRef cur = tree.root();
        path_.push_back(Idx{cur, 0});
        while (true) {
            const auto& n = tree.node(cur.index);
            VESK_CHECK(!n.children.empty(), "B-tree internal node without children");
            ChildRef first = n.children[0].index;
            // The route stops at the node above the leaves; next() steps through that node's
            // children with pos_.
            if (first.is_leaf()) break;
            if (path_.full()) BTree<Kind, kRoute>::route_overflow();
            path_.push_back(Idx{first, 0});
            cur = first;
        }
    }

    const Elem* next() {
        // Tested before the modification count, so an iterator that is exhausted, or was made over
        // an empty tree, returns null even after a change.
        if (path_.empty()) return nullptr;
        if (tree_->modification_count() != mods_) fatal("B-tree modified during iteration");
        while (true) {
            const auto& n = tree_->node(path_.back().arena.index);
            if (pos_ < n.children.size()) {
                LeafIndex l = unwrap_leaf(n.children[pos_++].index);
                return &tree_->leaf(l).elem;
            }
            if (!tree_->advance_path(path_, path_.size())) {
                path_.clear();
                return nullptr;
            }
            // The route now ends at the next node of the same depth, whose leaves are read from
            // the first.
            pos_ = 0;
        }
    }

private:
    const BTree<Kind, kRoute>* tree_;
    std::uint64_t mods_;
    BTreePath<kRoute> path_;
    std::size_t pos_ = 0;
};

// One leaf of a range. Both bounds are set when the range starts and ends in the same leaf; a leaf
// strictly between the ends has neither and counts whole.
template <class Elem>
struct BTreeRangeItem {
    LeafIndex leaf;
    const Elem* elem = nullptr;
    std::optional<std::uint64_t> start;  // only in the start leaf's item
    std::optional<std::uint64_t> end;    // only in the end leaf's item
};

template <BTreeKind Kind, std::size_t kRoute>
class BTreeRangeIter {
public:
    using Elem = typename Kind::Elem;

    // Both cursors must name live leaves. The end leaf must not come before the start leaf, or the
    // walk never meets it and runs on to the tree's last leaf.
    BTreeRangeIter(const BTree<Kind, kRoute>& tree, BTreeCursor start, BTreeCursor end, bool yield_empty_end)
        : tree_(&tree),
          mods_(tree.modification_count()),
          path_(tree.path_to(ChildRef::to_leaf(start.leaf))),
          path_to_end_(tree.path_to(ChildRef::to_leaf(end.leaf))),
          start_(start),
          end_(end),
          yield_empty_end_(yield_empty_end) {}

    std::optional<BTreeRangeItem<Elem>> next() {
        if (tree_->modification_count() != mods_) fatal("B-tree modified during iteration");
        while (!done_) {
            if (!path_to_end_.empty() && path_to_end_.back() == path_.back()) done_ = true;
            LeafIndex l = unwrap_leaf(path_.back().arena);
            // Moves on before the item is returned, so the route already names the following leaf
            // when next() is called again. At the last leaf of the tree it cannot move, which also
            // ends the walk.
            if (!tree_->advance_path(path_, path_.size())) done_ = true;
            const Elem& e = tree_->leaf(l).elem;
            // An end at offset 0 covers nothing of its leaf. From (A, 2) to (C, 0) over leaves A,
            // B, C, the items are A with start 2 and B with no bounds; at C done_ is already set,
            // so the loop ends.
            if (l == end_.leaf && end_.offset == 0 && !yield_empty_end_) continue;
            BTreeRangeItem<Elem> item{l, &e, std::nullopt, std::nullopt};
            if (l == start_.leaf) item.start = start_.offset;
            if (l == end_.leaf) item.end = end_.offset;
            return item;
        }
        return std::nullopt;
    }

private:
    const BTree<Kind, kRoute>* tree_;
    std::uint64_t mods_;
    BTreePath<kRoute> path_;
    BTreePath<kRoute> path_to_end_;
    BTreeCursor start_;
    BTreeCursor end_;
    bool yield_empty_end_;
    bool done_ = false;
};

VESK_BTREE_TEMPLATE
BTreeIter<Kind, kRoute> VESK_BTREE::iter() const { return BTreeIter<Kind, kRoute>(*this); }

// Moves entry d - 1 of the route to the next node or leaf of its depth; d counts entries, so
// callers pass the route's size to move its end. Entries at d and beyond are not updated. On
// failure the route is unchanged, since nothing is written until some level has a next sibling.
VESK_BTREE_TEMPLATE
bool VESK_BTREE::advance_path(Path& path, std::size_t d) const {
    if (d < 2) return false;
    Idx& e = path[d - 1];
    const Node& q = node(path[d - 2].arena.index);
    if (static_cast<std::size_t>(e.arr) + 1 < q.children.size()) {
        std::uint8_t next = static_cast<std::uint8_t>(e.arr + 1);
        e = Idx{q.children[next].index, next};
        return true;
    }
    // The parent has no further child, so the parent itself moves first. In a route of root, node
    // 0, last leaf, node 0 becomes node 1 and the leaf entry becomes node 1's first child at
    // position 0.
    if (!advance_path(path, d - 1)) return false;
    const Node& q2 = node(path[d - 2].arena.index);
    VESK_CHECK(!q2.children.empty(), "B-tree internal node without children");
    path[d - 1] = Idx{q2.children[0].index, 0};
    return true;
}

VESK_BTREE_TEMPLATE
BTreeRangeIter<Kind, kRoute> VESK_BTREE::iter_from(BTreeCursor start) const {
    auto last = last_cursor();
    VESK_CHECK(last.has_value(), "B-tree range iteration over an empty tree");
    // The end is the last element's full length, so it is 0 only for an element of length zero;
    // passing true yields that one as well.
    return BTreeRangeIter<Kind, kRoute>(*this, start, *last, true);
}

VESK_BTREE_TEMPLATE
BTreeRangeIter<Kind, kRoute> VESK_BTREE::iter_between(BTreeCursor start, BTreeCursor end) const {
    return BTreeRangeIter<Kind, kRoute>(*this, start, end, false);
}

// Repairs the nodes strictly between the root and x, from the top down, in repeated passes. x must
// still resolve after each pass, as its route is looked up again.
VESK_BTREE_TEMPLATE
void VESK_BTREE::rebalance_along_path(ChildRef x) {
    Path route = path_to(x);
    if (route.size() <= 2) return;
    std::size_t previous = 0;
    while (true) {
        std::size_t reported = 0;
        for (std::size_t i = 1; i + 1 < route.size(); ++i) {
            Index n = route[i].arena.index;
            if (!node_arena_.contains(n)) continue;  // merged away earlier in this pass
            if (node(n).children.size() < kUnderfull) {
                if (rebalance_underfull(n)) ++reported;
            }
        }
        // Ends when a pass reports nothing or the same number as the pass before: counts of 2, 1,
        // 1 stop after the third pass.
        if (reported == 0 || reported == previous) return;
        previous = reported;
        route = path_to(x);
        if (route.size() <= 2) return;
    }
}

}  // namespace vesk
