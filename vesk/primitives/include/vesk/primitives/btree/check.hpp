/*
 * Answers structural questions by following child and parent links without changing the tree.
 * check_invariants() descends from the root and compares links, depths and cached aggregates with
 * what it finds, then compares its counts with the arenas. leaf_order() and cursor_index() climb
 * from leaves instead, relying on the parent links and positions that the check verifies;
 * cursor_index() also relies on exact caches.
 */
#pragma once
// Invariant checks for tests and debugging, the order of two leaves, and the index of
// a cursor in one cached measure.
#include "vesk/primitives/btree/model.hpp"

namespace vesk {

// Recomputes aggregates from the elements upward and requires equality at every entry, so a stale
// cache is caught at the lowest entry where it differs. An empty root is accepted and counts as
// Cache{}.
VESK_BTREE_TEMPLATE
void VESK_BTREE::check_invariants() const {
    const Node& r = node(root_);
    VESK_CHECK(!r.parent.has_value(), "B-tree check: the root has a parent");
    std::optional<std::size_t> leaf_depth;
    std::size_t nodes = 0;
    std::size_t leaves = 0;
    // Returns the aggregate of the subtree below node n at depth d.
    auto walk = [&](auto&& self, Index n, std::size_t d) -> Cache {
        ++nodes;
        const Node& nd = node(n);
        VESK_CHECK(nd.children.size() <= kCapacity - 1 || n == root_ || nd.children.size() <= kCapacity,
                   fmt::format("B-tree check: a node holds more than {} children", kCapacity));
        VESK_CHECK(n == root_ || !nd.children.empty(), "B-tree check: a non-root node without children");
        if (nd.children.empty()) return Cache{};
        bool leaf_level = nd.children[0].index.is_leaf();
        Cache total{};
        for (std::size_t i = 0; i < nd.children.size(); ++i) {
            const Child& c = nd.children[i];
            VESK_CHECK(c.index.is_leaf() == leaf_level, "B-tree check: leaves and nodes mixed in one list");
            Cache below;
            if (c.index.is_leaf()) {
                ++leaves;
                const Leaf* l = leaf_arena_.get(c.index.index);
                VESK_CHECK(l != nullptr, "B-tree check: a leaf entry does not resolve");
                VESK_CHECK(l->parent == n, "B-tree check: a leaf's parent link is wrong");
                // The first leaf met fixes the depth for all others. The root is at depth 0, so
                // leaves directly under it are at depth 1.
                if (!leaf_depth) leaf_depth = d + 1;
                VESK_CHECK(*leaf_depth == d + 1, "B-tree check: leaves at different depths");
                below = Kind::elem_cache(l->elem);
            } else {
                const Node* child = node_arena_.get(c.index.index);
                VESK_CHECK(child != nullptr, "B-tree check: a node entry does not resolve");
                VESK_CHECK(child->parent == n, "B-tree check: a node's parent link is wrong");
                VESK_CHECK(child->position_in_parent == i, "B-tree check: position_in_parent is wrong");
                below = self(self, c.index.index, d + 1);
            }
            VESK_CHECK(below == c.cache, "B-tree check: a cached aggregate is not exact");
            // Adding the cached value is as good as adding the recomputed one, since the check
            // above has just proved them equal.
            Kind::cache_add(total, c.cache);
        }
        return total;
    };
    Cache all = walk(walk, root_, 0);
    VESK_CHECK(all == tree_cache_, "B-tree check: the tree cache is not exact");
    // The walk counts only what the root reaches, so a larger arena count means something was
    // unlinked but never freed.
    VESK_CHECK(nodes == node_arena_.len(), "B-tree check: unreachable nodes left in the arena");
    VESK_CHECK(leaves == leaf_arena_.len(), "B-tree check: unreachable leaves left in the arena");
}

// Orders two leaves by their place in the sequence. An absent leaf sorts after any present one,
// and two absent leaves are equal.
VESK_BTREE_TEMPLATE
std::strong_ordering VESK_BTREE::leaf_order(const std::optional<LeafIndex>& a,
                                            const std::optional<LeafIndex>& b) const {
    if (!a || !b) {
        if (!a && !b) return std::strong_ordering::equal;
        return !a ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (*a == *b) return std::strong_ordering::equal;
    Index pa = leaf(*a).parent;
    Index pb = leaf(*b).parent;
    std::size_t ia = leaf_position(*a);
    std::size_t ib = leaf_position(*b);
    // Both sides climb in step until they share a parent, so only the positions below that common
    // node decide. If a is child 4 of the root's node 0 and b is child 1 of node 1, then 4 and 1
    // are replaced by 0 and 1, and a comes first.
    while (!(pa == pb)) {
        const Node& na = node(pa);
        const Node& nb = node(pb);
        VESK_CHECK(na.parent.has_value() && nb.parent.has_value(), "B-tree leaves at different depths");
        ia = na.position_in_parent;
        ib = nb.position_in_parent;
        pa = *na.parent;
        pb = *nb.parent;
    }
    return ia <=> ib;
}

// Sums the measure of everything before the cursor: prefix covers the part inside its leaf, and
// field reads the cached aggregates of the siblings to the left at each level. With 2 inside the
// leaf, left siblings of 3 and 4, and a left neighbour of 10 one level up, the result is 19.
VESK_BTREE_TEMPLATE
template <class Field, class Prefix>
std::uint64_t VESK_BTREE::cursor_index(BTreeCursor cursor, Field field, Prefix prefix) const {
    const Leaf& l = leaf(cursor.leaf);
    std::uint64_t sum = prefix(l.elem, cursor.offset);
    ChildRef cur = ChildRef::to_leaf(cursor.leaf);
    Index p = l.parent;
    std::size_t pos = leaf_position(cursor.leaf);
    while (true) {
        const Node& pn = node(p);
        for (std::size_t i = 0; i < pos; ++i) sum += field(pn.children[i].cache);
        if (!pn.parent) break;
        pos = pn.position_in_parent;
        cur = ChildRef::to_internal(p);
        p = *pn.parent;
    }
    return sum;
}

}  // namespace vesk
