/*
 * Keeps the aggregate stored in a parent's child entry, and tree_cache_ for the whole tree, in
 * step with the elements below. A change enters at a leaf or node and climbs the parent links,
 * either as a difference added at each level or by recombining the children of each node on the
 * way. Many pending differences can climb together, level by level. The bulk build instead fills
 * bottom nodes from left to right, stacks parent levels on them in finish(), and only then swaps
 * the result in as the root.
 */
#pragma once
// Cache maintenance: path updates, differences carried upward, many pending
// differences at once, and the bulk build.
#include <unordered_set>

#include "vesk/primitives/btree/model.hpp"

namespace vesk {

// Works in one of three ways: add a difference the caller already knows, derive one at the
// starting node and add that upward, or recombine every level up to the root. For a leaf start,
// its own entry is always recomputed from the element, so a supplied diff reaches only the entries
// above it and must equal the leaf's change.
VESK_BTREE_TEMPLATE
void VESK_BTREE::update_cache(ChildRef start, bool allow_diff, const std::optional<Cache>& diff) {
    // Kinds whose caches are not additive cannot be patched by a difference, so they always take
    // the recombining loop below.
    if constexpr (!Kind::kAdditive) allow_diff = false;
    Index n;
    if (start.is_leaf()) {
        LeafIndex l{start.index};
        Index p = leaf(l).parent;
        std::size_t i = leaf_position(l);
        node(p).children[i].cache = Kind::elem_cache(leaf(l).elem);
        n = p;
    } else {
        n = start.index;
    }
    if (allow_diff && diff) {
        add_diff_upward(n, *diff);
        return;
    }
    if (allow_diff) {
        const Node& nd = node(n);
        if (nd.parent) {
            Cache now = combine(nd.children);
            Child& entry = node(*nd.parent).children[nd.position_in_parent];
            // The difference must be taken before entry.cache is overwritten. If the children now
            // combine to 12 and the entry says 10, the entry becomes 12 and 2 is added to each
            // level above.
            Cache d = Kind::cache_diff(now, entry.cache);
            entry.cache = now;
            add_diff_upward(*nd.parent, d);
        } else {
            tree_cache_ = combine(nd.children);
        }
        return;
    }
    // Order matters here: the entry for n is stored in its parent before the parent's own children
    // are combined in the next round.
    while (true) {
        const Node& nd = node(n);
        if (!nd.parent) {
            tree_cache_ = combine(nd.children);
            return;
        }
        Node& parent = node(*nd.parent);
        VESK_CHECK(nd.position_in_parent < parent.children.size(), "B-tree position_in_parent beyond its parent");
        parent.children[nd.position_in_parent].cache = combine(nd.children);
        n = *nd.parent;
    }
}

// Adds d to the entry describing n, to the entries of its ancestors, and last to tree_cache_. The
// children of n are not read, so their entries must already be up to date. When n is the root,
// only tree_cache_ changes.
VESK_BTREE_TEMPLATE
void VESK_BTREE::add_diff_upward(Index n, const Cache& d) {
    // Each parent, once found, is the next level's node: one lookup per level.
    const Node* nd = &node(n);
    while (nd->parent) {
        Node& p = node(*nd->parent);
        VESK_CHECK(nd->position_in_parent < p.children.size(), "B-tree position_in_parent beyond its parent");
        Kind::cache_add(p.children[nd->position_in_parent].cache, d);
        nd = &p;
    }
    Kind::cache_add(tree_cache_, d);
}

// The additive path reads the old value from the leaf's entry, so the element may be changed in
// place first and refreshed afterwards without the caller computing a difference.
VESK_BTREE_TEMPLATE
void VESK_BTREE::refresh_leaf(LeafIndex l) {
    if constexpr (Kind::kAdditive) {
        Index p = leaf(l).parent;
        std::size_t i = leaf_position(l);
        Child& entry = node(p).children[i];
        Cache now = Kind::elem_cache(leaf(l).elem);
        Cache d = Kind::cache_diff(now, entry.cache);
        entry.cache = now;
        add_diff_upward(p, d);
    } else {
        update_cache(ChildRef::to_leaf(l), false, std::nullopt);
    }
}

VESK_BTREE_TEMPLATE
void VESK_BTREE::refresh_node(Index n) {
    update_cache(ChildRef::to_internal(n), Kind::kAdditive, std::nullopt);
}

// Applies many differences in rounds, each round moving one level up. Differences meeting at a
// parent are summed before it is handled: leaves with +2 and +3 under one node leave a single
// pending 5 for that node. The map is taken by value because its entries are consumed on the way.
VESK_BTREE_TEMPLATE
void VESK_BTREE::update_caches_by_diff_map(std::unordered_map<ChildRef, Cache, std::hash<ChildRef>> diffs) {
    touch();
    std::vector<ChildRef> current;
    current.reserve(diffs.size());
    for (const auto& [k, v] : diffs) current.push_back(k);
    while (!current.empty()) {
        std::vector<ChildRef> next;
        std::unordered_set<ChildRef, std::hash<ChildRef>> seen;
        for (ChildRef x : current) {
            Cache up{};
            Index p;
            if (x.is_leaf()) {
                LeafIndex l{x.index};
                p = leaf(l).parent;
                auto it = diffs.find(x);
                VESK_CHECK(it != diffs.end(), "B-tree pending difference missing for a leaf");
                up = std::move(it->second);
                diffs.erase(it);
                Kind::cache_add(node(p).children[leaf_position(l)].cache, up);
            } else {
                // The root has no entry in a parent; its aggregate is recombined into tree_cache_
                // after the last round.
                if (x.index == root_) continue;
                const Node& nd = node(x.index);
                VESK_CHECK(nd.parent.has_value(), "B-tree non-root node without a parent");
                p = *nd.parent;
                Node& pn = node(p);
                VESK_CHECK(nd.position_in_parent < pn.children.size(), "B-tree position_in_parent beyond its parent");
                Child& entry = pn.children[nd.position_in_parent];
                auto it = diffs.find(x);
                if (it != diffs.end()) {
                    up = std::move(it->second);
                    diffs.erase(it);
                    Kind::cache_add(entry.cache, up);
                } else {
                    // A node can come up again after its pending difference was used, for example
                    // when the map named both it and a leaf below it. Its change is then worked
                    // out from its children instead.
                    Cache now = combine(nd.children);
                    up = Kind::cache_diff(now, entry.cache);
                    entry.cache = now;
                }
            }
            ChildRef pr = ChildRef::to_internal(p);
            auto [it, inserted] = diffs.try_emplace(pr, up);
            if (!inserted) Kind::cache_add(it->second, up);
            // A parent is queued once per round, however many of its children changed.
            if (seen.insert(pr).second) next.push_back(pr);
        }
        current = std::move(next);
    }
    tree_cache_ = combine(node(root_).children);
}

VESK_BTREE_TEMPLATE
ChildRef VESK_BTREE::build_from_elements(std::vector<Elem> elems) {
    VESK_CHECK(!elems.empty(), "B-tree bulk build of an empty sequence");
    BulkBuild build(*this);
    for (Elem& e : elems) build.push(std::move(e));
    build.finish();
    return ChildRef::to_internal(root_);
}

// Requires a root without children. Pushed elements stay unreachable from that root until finish()
// installs the new one.
VESK_BTREE_TEMPLATE
VESK_BTREE::BulkBuild::BulkBuild(BTree& tree) : tree_(&tree) {
    VESK_CHECK(tree.node(tree.root_).children.empty(), "B-tree bulk build into a tree that is not empty");
    tree.touch();
}

// Appends in sequence order, opening a new bottom node when there is none or the last one holds
// kBulkFanOut leaves. The returned index is usable at once, but the bottom node has no parent
// until finish().
VESK_BTREE_TEMPLATE
LeafIndex VESK_BTREE::BulkBuild::push(Elem e) {
    VESK_CHECK(!finished_, "B-tree bulk build used after it finished");
    if (bottom_.empty() || tree_->node(bottom_.back()).children.size() == kBulkFanOut) {
        bottom_.push_back(tree_->node_arena_.insert(Node{}));
    }
    const Index n = bottom_.back();
    Child child = tree_->new_leaf_child(std::move(e), n);
    const LeafIndex l = unwrap_leaf(child.index);
    tree_->node(n).children.push_back(std::move(child));
    return l;
}

VESK_BTREE_TEMPLATE
void VESK_BTREE::BulkBuild::finish() {
    VESK_CHECK(!finished_, "B-tree bulk build finished twice");
    finished_ = true;
    // With nothing pushed, the existing empty root stays in place.
    if (bottom_.empty()) return;
    BTree& t = *tree_;
    std::vector<Index> level = std::move(bottom_);
    while (level.size() > 1) {
        std::vector<Index> up;
        // Rounds up: with a fan-out of 4, ten nodes need (10 + 3) / 4 = 3 parents, holding 4, 4
        // and 2 children.
        up.reserve((level.size() + kBulkFanOut - 1) / kBulkFanOut);
        for (std::size_t start = 0; start < level.size(); start += kBulkFanOut) {
            Index n = t.node_arena_.insert(Node{});
            std::size_t end = std::min(level.size(), start + kBulkFanOut);
            for (std::size_t i = start; i < end; ++i) {
                // Levels are built bottom up because a node's aggregate can be combined only when
                // its own child entries are filled in.
                Cache c = t.combine(t.node(level[i]).children);
                t.node(n).children.push_back(Child{ChildRef::to_internal(level[i]), c});
                t.set_parent(ChildRef::to_internal(level[i]), n, static_cast<std::uint8_t>(i - start));
            }
            up.push_back(n);
        }
        level = std::move(up);
    }
    // The built root replaces the empty one.
    t.node_arena_.remove(t.root_);
    // A single node remains here. If all elements fitted in one bottom node, the loop above never
    // ran and that node itself becomes the root.
    t.root_ = level[0];
    Node& r = t.node(t.root_);
    r.parent.reset();
    r.position_in_parent = 255;
    t.tree_cache_ = t.combine(r.children);
    t.touch();
}

}  // namespace vesk
