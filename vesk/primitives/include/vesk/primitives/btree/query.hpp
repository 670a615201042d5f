#pragma once
// Position queries, the end cursor, cutting at a cursor, neighbours at one depth,
// routes and dropping stale children; and the generic finders.
#include "vesk/primitives/btree/model.hpp"

namespace vesk {

// Finder by one cached length: a child is chosen when its length exceeds the remaining
// position, so a boundary position belongs to the later child. `Field` supplies
// `cache_len(cache)` and `elem_len(elem)` (the element's length in that measure; the
// target lies inside the element when the remainder is below it).
template <class Kind, class Field>
struct LenFinder {
    std::uint64_t remaining = 0;
    std::optional<Index> leaf_parent;  // the parent of the leaf reached; absent under the root
    std::uint8_t leaf_position = 0;

    explicit LenFinder(std::uint64_t target) : remaining(target) {}

    template <class Children>
    std::pair<std::size_t, bool> choose(const Children& children, bool leaves) {
        std::size_t last = children.size() - 1;
        for (std::size_t i = 0; i < children.size(); ++i) {
            std::uint64_t len = Field::cache_len(children[i].cache);
            if (len > remaining) return picked(children, i, true, leaves);
            if (i == last) return picked(children, i, false, leaves);
            remaining -= len;
        }
        return picked(children, last, false, leaves);
    }

    std::pair<std::uint64_t, bool> confirm(const typename Kind::Elem& e) const {
        return {remaining, remaining < Field::elem_len(e)};
    }

private:
    template <class Children>
    std::pair<std::size_t, bool> picked(const Children& children, std::size_t i, bool inside, bool leaves) {
        if (leaves) {
            leaf_position = static_cast<std::uint8_t>(i);
        } else {
            leaf_parent = children[i].index.index;
        }
        return {i, inside};
    }
};

// Finder that keeps a position at a child's end in that child (signed 32-bit). `Field`
// supplies `cache_len(cache)` (int32) and `confirm(elem, remaining)` → (offset, inside).
template <class Kind, class Field>
struct GreaterOrEqualFinder {
    std::int32_t remaining = 0;

    explicit GreaterOrEqualFinder(std::int32_t target) : remaining(target) {}

    template <class Children>
    std::pair<std::size_t, bool> choose(const Children& children, bool) {
        std::size_t last = children.size() - 1;
        for (std::size_t i = 0; i < children.size(); ++i) {
            std::int32_t len = Field::cache_len(children[i].cache);
            if (len >= remaining) return {i, true};
            if (i == last) return {i, false};
            remaining = static_cast<std::int32_t>(static_cast<std::uint32_t>(remaining) - static_cast<std::uint32_t>(len));
        }
        return {last, false};
    }

    std::pair<std::uint64_t, bool> confirm(const typename Kind::Elem& e) const { return Field::confirm(e, remaining); }
};

VESK_BTREE_TEMPLATE
template <class Finder>
std::pair<std::optional<QueryOutcome>, Finder> VESK_BTREE::query(Finder finder) const {
    const Node* n = &node(root_);
    if (n->children.empty()) return {std::nullopt, std::move(finder)};
    bool found = true;
    while (true) {
        VESK_CHECK(!n->children.empty(), "B-tree internal node without children met by a query");
        bool leaves = n->children[0].index.is_leaf();
        auto [i, inside] = finder.choose(n->children, leaves);
        found = found && inside;
        const ChildRef c = n->children[i].index;
        // No prefetch of the next node here: it is read at once, and asking for all its
        // lines first measured no faster on cold descents and slower on cached ones.
        if (c.is_leaf()) {
            // A finder whose measure of a leaf is its entry's cache has already decided
            // on the leaf; skipping the leaf's read saves a memory access per lookup to
            // callers that want only the handle or a count.
            if constexpr (requires { finder.settled_offset(); }) {
                return {QueryOutcome{BTreeCursor{LeafIndex{c.index}, finder.settled_offset()}, found},
                        std::move(finder)};
            }
            auto [offset, in_elem] = finder.confirm(leaf(LeafIndex{c.index}).elem);
            found = found && in_elem;
            return {QueryOutcome{BTreeCursor{LeafIndex{c.index}, offset}, found}, std::move(finder)};
        }
        n = &node(c.index);
    }
}

VESK_BTREE_TEMPLATE
std::optional<BTreeCursor> VESK_BTREE::last_cursor() const {
    const Node* n = &node(root_);
    while (true) {
        if (n->children.empty()) {
            VESK_CHECK(n == &node(root_), "B-tree internal node without children");
            return std::nullopt;
        }
        ChildRef c = n->children.back().index;
        if (c.is_leaf()) {
            LeafIndex l{c.index};
            return BTreeCursor{l, Kind::rle_len(leaf(l).elem)};
        }
        n = &node(c.index);
    }
}

VESK_BTREE_TEMPLATE
std::size_t VESK_BTREE::leaf_position(LeafIndex l) const {
    const Node& p = node(leaf(l).parent);
    for (std::size_t i = 0; i < p.children.size(); ++i) {
        if (p.children[i].index == ChildRef::to_leaf(l)) return i;
    }
    fatal(fmt::format("B-tree leaf {} missing from its parent's children", debug_string(l)));
}

VESK_BTREE_TEMPLATE
InsertionPoint VESK_BTREE::split_at_cursor(BTreeCursor c) {
    touch();
    while (true) {
        Index p = leaf(c.leaf).parent;
        std::size_t i = leaf_position(c.leaf);
        Node& pn = node(p);
        std::optional<LeafIndex> prev;
        if (i > 0) prev = unwrap_leaf(pn.children[i - 1].index);
        if (c.offset == 0) return InsertionPoint{p, i, c, prev, std::nullopt};
        Elem& e = leaf(c.leaf).elem;
        std::uint64_t r = Kind::rle_len(e);
        if (c.offset == r) {
            std::optional<BTreeCursor> next;
            if (i + 1 < pn.children.size()) {
                next = BTreeCursor{unwrap_leaf(pn.children[i + 1].index), 0};
            } else if (auto after = next_node(ChildRef::to_leaf(c.leaf))) {
                next = BTreeCursor{unwrap_leaf(*after), 0};
            }
            return InsertionPoint{p, i + 1, next, prev, std::nullopt};
        }
        if (c.offset > r) {
            fatal(fmt::format("elem.rle_len={} but pos.offset={} Elem:{}", r, c.offset, Kind::debug(e)));
        }
        if (pn.children.size() >= kCapacity - 1) {
            split_node(p);
            continue;
        }
        const Cache before = pn.children[i].cache;
        Elem right = Kind::split(e, c.offset);
        Cache right_cache = Kind::elem_cache(right);
        LeafIndex r_leaf{leaf_arena_.insert(Leaf{std::move(right), p})};
        Node& pn2 = node(p);
        Elem& left = leaf(c.leaf).elem;
        pn2.children[i].cache = Kind::elem_cache(left);
        pn2.children.insert(i + 1, Child{ChildRef::to_leaf(r_leaf), right_cache});
        // The two parts may not add up to the whole in every measure (a flag counted
        // once per run): carry the exact difference so the caches above never drift.
        if constexpr (Kind::kAdditive) {
            Cache after = pn2.children[i].cache;
            Kind::cache_add(after, right_cache);
            Cache diff = Kind::cache_diff(after, before);
            add_diff_upward(p, diff);
        } else {
            update_cache(ChildRef::to_internal(p), false, std::nullopt);
        }
        return InsertionPoint{p, i + 1, BTreeCursor{r_leaf, 0}, prev, ChildRef::to_leaf(r_leaf)};
    }
}

VESK_BTREE_TEMPLATE
std::optional<ChildRef> VESK_BTREE::next_node(ChildRef x) const {
    if (x.is_internal()) {
        const Node& n = node(x.index);
        if (!n.parent) return std::nullopt;
        const Node& p = node(*n.parent);
        std::size_t pos = n.position_in_parent;
        if (pos + 1 < p.children.size()) return p.children[pos + 1].index;
        auto q = next_node(ChildRef::to_internal(*n.parent));
        if (!q) return std::nullopt;
        const Node& qn = node(q->index);
        if (qn.children.empty()) return std::nullopt;
        return qn.children[0].index;
    }
    LeafIndex l{x.index};
    Index p = leaf(l).parent;
    std::size_t i = leaf_position(l);
    const Node& pn = node(p);
    if (i + 1 < pn.children.size()) return pn.children[i + 1].index;
    auto q = next_node(ChildRef::to_internal(p));
    if (!q) return std::nullopt;
    const Node& qn = node(q->index);
    VESK_CHECK(!qn.children.empty(), "B-tree internal node without children");
    return qn.children[0].index;
}

VESK_BTREE_TEMPLATE
std::optional<ChildRef> VESK_BTREE::prev_node(ChildRef x) const {
    if (x.is_internal()) {
        const Node& n = node(x.index);
        if (!n.parent) return std::nullopt;
        const Node& p = node(*n.parent);
        std::size_t pos = n.position_in_parent;
        if (pos > 0) return p.children[pos - 1].index;
        auto q = prev_node(ChildRef::to_internal(*n.parent));
        if (!q) return std::nullopt;
        const Node& qn = node(q->index);
        if (qn.children.empty()) return std::nullopt;
        return qn.children.back().index;
    }
    LeafIndex l{x.index};
    Index p = leaf(l).parent;
    std::size_t i = leaf_position(l);
    const Node& pn = node(p);
    if (i > 0) return pn.children[i - 1].index;
    auto q = prev_node(ChildRef::to_internal(p));
    if (!q) return std::nullopt;
    const Node& qn = node(q->index);
    VESK_CHECK(!qn.children.empty(), "B-tree internal node without children");
    return qn.children.back().index;
}

VESK_BTREE_TEMPLATE
typename VESK_BTREE::Path VESK_BTREE::path_to(ChildRef x) const {
    Path up;
    auto append = [&](Idx e) {
        if (up.full()) route_overflow();
        up.push_back(e);
    };
    ChildRef cur = x;
    while (true) {
        if (cur.is_internal() && cur.index == root_) {
            append(Idx{cur, 0});
            break;
        }
        if (cur.is_internal()) {
            const Node& n = node(cur.index);
            VESK_CHECK(n.parent.has_value(), "B-tree non-root node without a parent");
            append(Idx{cur, n.position_in_parent});
            cur = ChildRef::to_internal(*n.parent);
        } else {
            LeafIndex l{cur.index};
            append(Idx{cur, static_cast<std::uint8_t>(leaf_position(l))});
            cur = ChildRef::to_internal(leaf(l).parent);
        }
    }
    Path out;
    for (std::size_t i = up.size(); i > 0; --i) out.push_back(up[i - 1]);
    return out;
}

VESK_BTREE_TEMPLATE
void VESK_BTREE::drop_stale_children(Index n) {
    touch();
    Node& nd = node(n);
    Children kept;
    for (Child& c : nd.children) {
        bool live = c.index.is_leaf() ? leaf_arena_.contains(c.index.index) : node_arena_.contains(c.index.index);
        if (live) kept.push_back(std::move(c));
    }
    nd.children = std::move(kept);
}

}  // namespace vesk
