/*
 * Puts an element into the sequence at a cursor, or edits one leaf's element, and keeps the cached
 * aggregates above it exact. An insert first tries to join the element under the cursor; failing
 * that, split_at_cursor supplies a place and a new leaf goes in there. Nodes are split so that
 * none is left holding kCapacity children, which is the room a later insert counts on. Each
 * operation bumps the modification count first, so iterators made earlier stop.
 */
#pragma once
// Insertion at a cursor and the change of one leaf in place.
#include "vesk/primitives/btree/model.hpp"

namespace vesk {

VESK_BTREE_TEMPLATE
InsertOutcome VESK_BTREE::insert_at_cursor(BTreeCursor c, Elem e) {
    touch();
    Elem& under = leaf(c.leaf).elem;
    // Taken before the element is moved away, since the parent's entry and the caches above need
    // it afterwards.
    const Cache d = Kind::elem_cache(e);
    const std::uint64_t r = Kind::rle_len(under);
    bool joined = false;
    if (Kind::absorb_at(under, c.offset, e)) {
        joined = true;
    } else if (c.offset == 0 && Kind::can_merge(e, under)) {
        Kind::merge_front(under, std::move(e));
        joined = true;
    } else if (c.offset == r && Kind::can_merge(under, e)) {
        Kind::merge(under, std::move(e));
        joined = true;
    }
    if (joined) {
        refresh_leaf(c.leaf);
        // The cursor still marks where the new content begins: offset 0 for a join at the front,
        // the old length for one at the end.
        return InsertOutcome{c, std::nullopt};
    }
    InsertionPoint at = split_at_cursor(c);
    Index p = at.parent;
    LeafIndex n{leaf_arena_.insert(Leaf{std::move(e), p})};
    Node& pn = node(p);
    VESK_CHECK(at.position <= pn.children.size() && !pn.children.full(), "B-tree insertion beyond its node");
    pn.children.insert(static_cast<std::size_t>(at.position), Child{ChildRef::to_leaf(n), d});
    if constexpr (Kind::kAdditive) {
        add_diff_upward(p, d);
    } else {
        update_cache(ChildRef::to_internal(p), false, std::nullopt);
    }
    // With capacity 12, a cut happens only in a node of at most 10 children: the right part makes
    // 11, the new leaf 12, and the node is split here.
    if (node(p).children.size() >= kCapacity) split_node(p);
    return InsertOutcome{BTreeCursor{n, 0}, at.new_leaf ? std::optional<LeafIndex>(unwrap_leaf(*at.new_leaf))
                                                        : std::nullopt};
}

VESK_BTREE_TEMPLATE
template <class F>
std::size_t VESK_BTREE::grow_leaf(LeafIndex x, const Cache& added, std::size_t slot, F&& grow) {
    static_assert(Kind::kAdditive, "a leaf grows in place only in a tree of additive caches");
    touch();
    Leaf& l = leaf(x);
    grow(l.elem);
    Node& p = node(l.parent);
    if (slot >= p.children.size() || p.children[slot].index != ChildRef::to_leaf(x)) slot = leaf_position(x);
    // The leaf's own entry is updated here because add_diff_upward starts from the parent node.
    Kind::cache_add(p.children[slot].cache, added);
    add_diff_upward(l.parent, added);
    return slot;
}

// `change(elem)` returns a LeafChange: whether the element's cache changed and up to two
// elements that follow it. An element left empty is removed with its leaf.
VESK_BTREE_TEMPLATE
template <class F>
bool VESK_BTREE::change_leaf(LeafIndex x, F&& change) {
    touch();
    LeafChange<Elem> result = change(leaf(x).elem);
    const bool changed = result.cache_changed;
    if (changed) refresh_leaf(x);
    Index p = leaf(x).parent;
    if (Kind::rle_len(leaf(x).elem) == 0) {
        Node& pn = node(p);
        std::size_t before = pn.children.size();
        // Must precede the leaf's removal, because the lookup reads the leaf's parent link.
        std::size_t i = leaf_position(x);
        pn.children.remove(i);
        leaf_arena_.remove(x.index);
        refresh_node(p);
        // With capacity 12, kUnderfull is 6: a node going from 6 children to 5 is rebalanced, one
        // going from 7 to 6 is not.
        if (before < kUnderfull + 1) rebalance_upward(p);
        return changed;
    }
    std::size_t k = result.new_elems.size();
    if (k == 0) return changed;
    if (k == 1) {
        std::size_t i = leaf_position(x);
        const Node& pn = node(p);
        if (i + 1 < pn.children.size()) {
            LeafIndex y = unwrap_leaf(pn.children[i + 1].index);
            Elem& ye = leaf(y).elem;
            if (Kind::can_merge(result.new_elems[0], ye)) {
                Kind::merge_front(ye, std::move(result.new_elems[0]));
                refresh_leaf(y);
                return changed;
            }
        }
    }
    // Leaves room for k more with at most kCapacity - 1 in the end: at capacity 12 and k = 2, 9
    // children become 11, but 10 are split first.
    if (node(p).children.size() > kCapacity - 1 - k) {
        split_node(p);
        // The split may have moved the leaf to another node, so both parent and position are
        // looked up again.
        p = leaf(x).parent;
    }
    std::size_t at = leaf_position(x) + 1;
    for (Elem& ne : result.new_elems) {
        Child child = new_leaf_child(std::move(ne), p);
        Node& pn = node(p);
        if (pn.children.full()) fatal("assertion failed: !parent.is_full()");
        pn.children.insert(at++, std::move(child));
    }
    if (node(p).children.size() > kCapacity - 1) fatal("assertion failed: !parent.is_full()");
    refresh_node(p);
    return changed;
}

}  // namespace vesk
