/*
 * Lays one delta over another inside the B-tree. The walk in compose keeps a position in the
 * rope's current output, because that output is the source `other` was written against. Retains
 * with attributes go to apply_attr, deletions to replace_step and plain insertions to insert_at,
 * while items that start at the rope's end are pushed as they are. compose_replace does a single
 * such step for a caller that keeps the position itself.
 */
#pragma once
// Composition: the rope becomes the delta that applies itself first and `other` after
// it, edited in place (each item of `other` costs a few position queries, one
// insertion and the items it covers).
#include <unordered_map>
#include <vector>

#include "vesk/primitives/delta/delta_rope.hpp"

namespace vesk {

// A position at or past the end gives nothing and leaves the tree as it is, so the callers' loops
// read a missing end leaf as "run to the last leaf".
template <class V, class A, class VT, class AT>
std::optional<LeafIndex> DeltaRope<V, A, VT, AT>::cut_at(std::uint64_t pos) {
    if (pos >= len()) return std::nullopt;
    auto [q, f] = tree_.query(Finder(pos));
    InsertionPoint at = tree_.split_at_cursor(q->cursor);
    if (!at.next) return std::nullopt;
    return at.next->leaf;
}

// Both ends are cut first, so whole leaves can take the attributes and output outside [from, to)
// keeps its own. Lengths stay the same, so no cache change is reported.
template <class V, class A, class VT, class AT>
void DeltaRope<V, A, VT, AT>::apply_attr(std::uint64_t from, std::uint64_t to, const A& attr) {
    std::optional<LeafIndex> start = cut_at(from);
    std::optional<LeafIndex> end = cut_at(to);
    std::optional<LeafIndex> cur = start;
    while (cur && !(end && *cur == *end)) {
        std::optional<ChildRef> next = tree_.next_node(ChildRef::to_leaf(*cur));
        tree_.change_leaf(*cur, [&](Item& i) {
            AT::compose(i.attr, attr);
            return LeafChange<Item>{};
        });
        cur = next ? std::optional<LeafIndex>(unwrap_leaf(*next)) : std::nullopt;
    }
}

// Expects index < len(). Deleted output that came from a retain must become a source deletion,
// while deleted output that was itself inserted just vanishes.
template <class V, class A, class VT, class AT>
void DeltaRope<V, A, VT, AT>::replace_step(std::uint64_t index, V value, A attr, std::uint64_t del) {
    const std::uint64_t l = len();
    const std::uint64_t stop = std::min<std::uint64_t>(l, index + del);
    auto [sq, sf] = tree_.query(Finder(index));
    auto [eq, ef] = tree_.query(Finder(stop));
    if (sq->cursor.leaf == eq->cursor.leaf) {
        const std::uint64_t s = sq->cursor.offset;
        const std::uint64_t e = eq->cursor.offset;
        tree_.change_leaf(sq->cursor.leaf, [&](Item& x) {
            std::vector<Item> pieces;
            if (x.retain) {
                if (s > 0) pieces.push_back(Item::make_retain(s, x.attr));
                // In a retain of 10 with s = 3, e = 7 and del = 4, the pieces are retain 3, the
                // replace deleting 4, and retain 3.
                pieces.push_back(Item::make_replace(std::move(value), std::move(attr), del));
                if (e < x.len) pieces.push_back(Item::make_retain(x.len - e, x.attr));
            } else {
                V head = std::move(x.value);
                V rest = VT::split(head, s);
                V tail = VT::split(rest, e - s);
                pieces.push_back(Item::make_replace(std::move(head), x.attr, 0));
                pieces.push_back(Item::make_replace(std::move(value), std::move(attr), 0));
                // Removed inserted elements use up part of del. For a value of 6 with delete_len
                // 1, s = 2, e = 6 and del = 5, the tail is empty and deletes 1 + 5 - 4 = 2.
                pieces.push_back(Item::make_replace(std::move(tail), x.attr, x.delete_len + del - (e - s)));
            }
            std::vector<Item> merged;
            for (Item& p : pieces) {
                if (Ops::is_empty(p)) continue;
                if (!merged.empty() && Ops::can_merge(merged.back(), p)) {
                    Ops::merge(merged.back(), std::move(p));
                } else {
                    merged.push_back(std::move(p));
                }
            }
            LeafChange<Item> r;
            r.cache_changed = true;
            if (merged.empty()) {
                x = Item::make_retain(0, A{});  // left empty: the leaf goes
                return r;
            }
            x = std::move(merged[0]);
            for (std::size_t i = 1; i < merged.size(); ++i) r.new_elems.push_back(std::move(merged[i]));
            return r;
        });
        return;
    }
    std::optional<LeafIndex> start = cut_at(index);
    std::optional<LeafIndex> end = cut_at(stop);
    // One cache difference per changed leaf; the ancestors are brought up to date once.
    std::uint64_t left_del_len = del;
    std::unordered_map<ChildRef, DeltaLen, std::hash<ChildRef>> diffs;
    std::vector<LeafIndex> emptied;
    std::optional<LeafIndex> cur = start;
    while (cur && !(end && *cur == *end)) {
        std::optional<ChildRef> next = tree_.next_node(ChildRef::to_leaf(*cur));
        Item& i = *tree_.get_elem_mut(*cur);
        const DeltaLen before = Kind::elem_cache(i);
        std::uint64_t out = Ops::data_len(i);
        VESK_CHECK(out <= left_del_len, "assertion failed: *len <= *left_del_len");
        left_del_len -= out;
        if (i.retain) {
            i = Item::make_replace(VT::empty(), A{}, i.len);
        } else {
            i.value = VT::empty();
            i.attr = A{};
        }
        // The unsigned difference may wrap: a retain of 4 goes from {4, 4} to {0, 4}, and adding
        // the wrapped data_len later still gives the right sum.
        diffs[ChildRef::to_leaf(*cur)] = Kind::cache_diff(Kind::elem_cache(i), before);
        if (Ops::is_empty(i)) emptied.push_back(*cur);
        cur = next ? std::optional<LeafIndex>(unwrap_leaf(*next)) : std::nullopt;
    }
    tree_.update_caches_by_diff_map(std::move(diffs));
    for (LeafIndex l : emptied) tree_.remove_leaf(l);
    // Something is left of del when it reached past the rope's end: with len 10, index 8 and del
    // 5, two are covered and three become a deletion of further source.
    if (VT::len(value) > 0 || left_del_len > 0) {
        A a = VT::len(value) > 0 ? std::move(attr) : A{};
        insert_at(index, Item::make_replace(std::move(value), std::move(a), left_del_len));
    }
}

template <class V, class A, class VT, class AT>
void DeltaRope<V, A, VT, AT>::compose(const DeltaRope& other) {
    if (tree_.empty()) {
        *this = other.clone();
        return;
    }
    std::vector<Item> items = other.items();
    std::uint64_t index = 0;
    for (std::size_t k = 0; k < items.size(); ++k) {
        Item& it = items[k];
        const std::uint64_t l = len();
        // The rope leaves the source past its end untouched, so the remaining items apply there
        // unchanged.
        if (index >= l) {
            if (index > l) push_retain(index - l, A{});
            for (std::size_t j = k; j < items.size(); ++j) push(std::move(items[j]));
            return;
        }
        if (it.retain) {
            if (index + it.len > l) push_retain(index + it.len - l, A{});
            if (!AT::is_empty(it.attr) && it.len > 0) apply_attr(index, index + it.len, it.attr);
            index += it.len;
            continue;
        }
        const std::uint64_t vlen = VT::len(it.value);
        if (it.delete_len > 0) {
            replace_step(index, std::move(it.value), std::move(it.attr), it.delete_len);
        } else if (vlen > 0) {
            insert_at(index, Item::make_replace(std::move(it.value), std::move(it.attr), 0));
        }
        // Inserted output is stepped over; a deletion does not advance, since what followed it now
        // sits at index.
        index += vlen;
    }
}

// Advances index by the inserted length alone; the caller adds any stretch it keeps. With len 4,
// index 6 and a value of 2, a retain of 2 is padded in and index becomes 8.
template <class V, class A, class VT, class AT>
void DeltaRope<V, A, VT, AT>::compose_replace(std::uint64_t& index, V value, std::uint64_t del) {
    const std::uint64_t vlen = VT::len(value);
    if (vlen == 0 && del == 0) return;
    const std::uint64_t l = len();
    if (index > l) push_retain(index - l, A{});
    if (index >= len()) {
        push(Item::make_replace(std::move(value), A{}, del));
    } else if (del > 0) {
        replace_step(index, std::move(value), A{}, del);
    } else {
        insert_at(index, Item::make_replace(std::move(value), A{}, 0));
    }
    index += vlen;
}

}  // namespace vesk
