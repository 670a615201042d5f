/*
 * Repairs the tree after child lists have shrunk, climbing from the affected node towards the
 * root. Each step drops an empty node, evens out two neighbours or merges them, then names the
 * parent if work remains there. Node indexes carry the state between steps, and parent links and
 * positions are rewritten when children change nodes.
 */
#pragma once
// Rebalancing after removals: merging or evening out underfull siblings, freeing
// emptied nodes and lowering the root.
#include "vesk/primitives/btree/model.hpp"

namespace vesk {

// Handles one level and returns the node to handle next, or nothing when the climb can stop.
// Dropping an empty node returns its parent whatever count is left there.
VESK_BTREE_TEMPLATE
std::optional<Index> VESK_BTREE::rebalance_underfull(Index n) {
    touch();
    if (n == root_) {
        collapse_root();
        return std::nullopt;
    }
    Index p;
    std::size_t pos;
    {
        const Node& nd = node(n);
        VESK_CHECK(nd.parent.has_value(), "B-tree non-root node without a parent");
        p = *nd.parent;
        pos = nd.position_in_parent;
    }
    if (node(n).children.empty()) {
        Node& pn = node(p);
        VESK_CHECK(pos < pn.children.size(), "B-tree position_in_parent beyond its parent");
        pn.children.remove(pos);
        node_arena_.remove(n);
        renumber_children_from(p, pos);
        return p;
    }
    Node& pn = node(p);
    std::size_t ai, bi;
    // Pairs n with its left neighbour, or with the right one if n comes first: pos 3 gives 2 and
    // 3, pos 0 gives 0 and 1. An only child has no partner, so the parent is handled instead.
    if (pos > 0) {
        ai = pos - 1;
        bi = pos;
    } else if (pn.children.size() >= 2) {
        ai = 0;
        bi = 1;
    } else {
        return p;
    }
    Index a = unwrap_internal(pn.children[ai].index);
    Index b = unwrap_internal(pn.children[bi].index);
    pn.children[ai].cache = Cache{};
    pn.children[bi].cache = Cache{};
    auto [an, bn] = node_arena_.get2_mut(a, b);
    VESK_CHECK(an != nullptr && bn != nullptr, "B-tree sibling does not resolve");
    std::size_t as = an->children.size();
    std::size_t bs = bn->children.size();
    // Merging is kept for sums below kCapacity, the count at which split_node is called. Otherwise
    // half the difference moves: 3 and 10 children give k = 3, leaving 6 and 7.
    if (as + bs >= kCapacity) {
        if (as < bs) {
            std::size_t k = (bs - as) / 2;
            for (std::size_t i = 0; i < k; ++i) an->children.push_back(std::move(bn->children[i]));
            delete_child_range_to(bn->children, k);
        } else {
            // The children taken from the end of an must come before those of bn to keep element
            // order, so a new list is built.
            std::size_t k = (as - bs) / 2;
            Children merged;
            for (std::size_t i = as - k; i < as; ++i) merged.push_back(std::move(an->children[i]));
            for (Child& c : bn->children) merged.push_back(std::move(c));
            delete_child_range_from(an->children, as - k);
            bn->children = std::move(merged);
        }
        Cache ac = combine(an->children);
        Cache bc = combine(bn->children);
        for (std::size_t k = 0; k < an->children.size(); ++k) set_parent(an->children[k].index, a, static_cast<std::uint8_t>(k));
        for (std::size_t k = 0; k < bn->children.size(); ++k) set_parent(bn->children[k].index, b, static_cast<std::uint8_t>(k));
        Node& pn2 = node(p);
        pn2.children[ai].cache = ac;
        pn2.children[bi].cache = bc;
    } else if (n == a) {
        // Here pos was 0, so bi is 1 and renumbering starts there. The list of b is emptied so
        // that free_subtree(b) finds no entry for a moved child.
        for (Child& c : bn->children) an->children.push_back(std::move(c));
        bn->children.clear();
        for (std::size_t k = 0; k < an->children.size(); ++k) set_parent(an->children[k].index, a, static_cast<std::uint8_t>(k));
        Cache ac = combine(an->children);
        Node& pn2 = node(p);
        pn2.children[ai].cache = ac;
        pn2.children.remove(bi);
        free_subtree(ChildRef::to_internal(b));
        renumber_children_from(p, 1);
    } else {
        Children merged;
        for (Child& c : an->children) merged.push_back(std::move(c));
        for (Child& c : bn->children) merged.push_back(std::move(c));
        an->children.clear();
        bn->children = std::move(merged);
        for (std::size_t k = 0; k < bn->children.size(); ++k) set_parent(bn->children[k].index, b, static_cast<std::uint8_t>(k));
        Cache bc = combine(bn->children);
        Node& pn2 = node(p);
        pn2.children[bi].cache = bc;
        // Removing a shifts b down to slot ai, so renumbering must include b.
        pn2.children.remove(ai);
        free_subtree(ChildRef::to_internal(a));
        renumber_children_from(p, ai);
    }
    if (node(p).children.size() < kUnderfull) return p;
    return std::nullopt;
}

VESK_BTREE_TEMPLATE
void VESK_BTREE::rebalance_upward(Index n) {
    std::optional<Index> next = n;
    while (next) next = rebalance_underfull(*next);
}

// Expects a node whose children are gone. Parents emptied by the removal go too; the first one
// that keeps a child is rebalanced if underfull. The root stays even when empty.
VESK_BTREE_TEMPLATE
void VESK_BTREE::free_emptied_nodes(Index n) {
    touch();
    Index cur = n;
    while (true) {
        if (cur == root_) return;
        std::optional<Node> removed = node_arena_.remove(cur);
        VESK_CHECK(removed.has_value(), "B-tree emptied node does not resolve");
        VESK_CHECK(removed->parent.has_value(), "B-tree non-root node without a parent");
        Index p = *removed->parent;
        std::size_t pos = removed->position_in_parent;
        Node& pn = node(p);
        VESK_CHECK(pos < pn.children.size(), "B-tree position_in_parent beyond its parent");
        pn.children.remove(pos);
        renumber_children_from(p, pos);
        if (pn.children.empty()) {
            cur = p;
            continue;
        }
        if (pn.children.size() < kUnderfull) rebalance_upward(p);
        return;
    }
}

// The root keeps its index and takes over the children of a lone internal child, repeatedly, until
// it has several children, none, or a single leaf. Links are set once, after the last level has
// moved up.
VESK_BTREE_TEMPLATE
void VESK_BTREE::collapse_root() {
    bool lowered = false;
    while (true) {
        Node& r = node(root_);
        if (r.children.size() != 1 || r.children[0].index.is_leaf()) break;
        Index c = r.children[0].index.index;
        std::optional<Node> child = node_arena_.remove(c);
        VESK_CHECK(child.has_value(), "B-tree root child does not resolve");
        node(root_).children = std::move(child->children);
        lowered = true;
    }
    if (!lowered) return;
    touch();
    Node& r = node(root_);
    r.parent.reset();
    r.position_in_parent = 255;
    for (std::size_t k = 0; k < r.children.size(); ++k) set_parent(r.children[k].index, root_, static_cast<std::uint8_t>(k));
}

}  // namespace vesk
