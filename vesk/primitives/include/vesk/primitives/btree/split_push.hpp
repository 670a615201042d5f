/*
 * Grows the tree at its right end and splits nodes that reach kCapacity. An append descends to the
 * last node, updates the caches and only then splits; a split adds a right sibling to the parent,
 * which may split in turn, up to the root. The root's index stays the same while its content moves
 * down a level.
 */
#pragma once
// Node splitting, root growth, renumbering and push back.
#include "vesk/primitives/btree/model.hpp"

namespace vesk {

// The children from c onwards move to a new right sibling, and their parent links are set to it
// before the list is stored there. Position 255 is a placeholder until the parent or grow_root
// assigns the real one.
VESK_BTREE_TEMPLATE
void VESK_BTREE::split_node(Index n, bool appending) {
    touch();
    Children moved;
    std::optional<Index> parent;
    std::uint8_t position = 0;
    Cache left{};
    {
        Node& nd = node(n);
        std::size_t count = nd.children.size();
        // With 11 children an append keeps 10 and moves 1, so nodes filled in sequence stay nearly
        // full; otherwise 5 stay and 6 move.
        std::size_t c = appending ? count - 1 : count / 2;
        for (std::size_t i = c; i < count; ++i) moved.push_back(std::move(nd.children[i]));
        delete_child_range_from(nd.children, c);
        parent = nd.parent;
        position = nd.position_in_parent;
        left = combine(nd.children);
    }
    Node fresh;
    fresh.parent = parent;
    fresh.position_in_parent = 255;
    Index r = node_arena_.insert(std::move(fresh));
    for (std::size_t k = 0; k < moved.size(); ++k) set_parent(moved[k].index, r, static_cast<std::uint8_t>(k));
    Cache right = combine(moved);
    node(r).children = std::move(moved);
    if (!parent) {
        grow_root(left, Child{ChildRef::to_internal(r), right});
        return;
    }
    Node& p = node(*parent);
    p.children[position].cache = left;
    p.children.insert(static_cast<std::size_t>(position) + 1, Child{ChildRef::to_internal(r), right});
    renumber_children_from(*parent, static_cast<std::size_t>(position) + 1);
    if (node(*parent).children.size() >= kCapacity) split_node(*parent, appending);
}

// Moves the root's remaining children into a new left node, so their parent links must change from
// root_ to l. The root is left with two children, left and right.
VESK_BTREE_TEMPLATE
void VESK_BTREE::grow_root(const Cache& left, Child right) {
    Node& r = node(right.index.index);
    r.parent = root_;
    r.position_in_parent = 1;
    Node lower;
    lower.children = std::move(node(root_).children);
    lower.parent = root_;
    lower.position_in_parent = 0;
    Index l = node_arena_.insert(std::move(lower));
    Node& rootn = node(root_);
    rootn.children.clear();
    rootn.parent.reset();
    rootn.position_in_parent = 0;
    rootn.children.push_back(Child{ChildRef::to_internal(l), left});
    rootn.children.push_back(std::move(right));
    tree_cache_ = combine(rootn.children);
    const Node& ln = node(l);
    for (std::size_t k = 0; k < ln.children.size(); ++k) {
        set_parent(ln.children[k].index, l, static_cast<std::uint8_t>(k));
    }
}

// Call after inserting or removing at start. Checking the first child is enough, as siblings are
// all leaves or all internal nodes, and only the latter get a position here.
VESK_BTREE_TEMPLATE
void VESK_BTREE::renumber_children_from(Index p, std::size_t start) {
    const Node& pn = node(p);
    if (start >= pn.children.size() || pn.children[0].index.is_leaf()) return;
    for (std::size_t i = start; i < pn.children.size(); ++i) {
        node(pn.children[i].index.index).position_in_parent = static_cast<std::uint8_t>(i);
    }
}

VESK_BTREE_TEMPLATE
BTreeCursor VESK_BTREE::push_back(Elem e) {
    touch();
    const Cache d = Kind::elem_cache(e);
    if (node(root_).children.empty()) {
        Child child = new_leaf_child(std::move(e), root_);
        LeafIndex l = unwrap_leaf(child.index);
        node(root_).children.push_back(std::move(child));
        tree_cache_ = combine(node(root_).children);
        return BTreeCursor{l, 0};
    }
    Index p = root_;
    while (true) {
        ChildRef last = node(p).children.back().index;
        if (last.is_leaf()) break;
        p = last.index;
        VESK_CHECK(!node(p).children.empty(), "B-tree internal node without children");
    }
    LeafIndex last_leaf = unwrap_leaf(node(p).children.back().index);
    Elem& le = leaf(last_leaf).elem;
    if (Kind::can_merge(le, e)) {
        // Read before the merge: if the last leaf has length 5, the cursor points to offset 5,
        // where the new element begins.
        std::uint64_t offset = Kind::rle_len(le);
        Kind::merge(le, std::move(e));
        refresh_leaf(last_leaf);
        return BTreeCursor{last_leaf, offset};
    }
    // Nodes split before they pass the capacity, so the last node always has room.
    Child child = new_leaf_child(std::move(e), p);
    LeafIndex l = unwrap_leaf(child.index);
    node(p).children.push_back(std::move(child));
    if constexpr (Kind::kAdditive) {
        add_diff_upward(p, d);
    } else {
        update_cache(ChildRef::to_internal(p), false, std::nullopt);
    }
    // The cursor survives this split, which moves child entries between nodes but keeps leaf
    // indexes.
    if (node(p).children.size() >= kCapacity) split_node(p, true);
    return BTreeCursor{l, 0};
}

}  // namespace vesk
