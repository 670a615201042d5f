/*
 * Takes leaves out of the tree and mends what is left. A single removal repairs its path at once.
 * For a range, drain() splits the tree at both ends, records the routes and neighbouring leaves,
 * and returns a BTreeDrain. Its next() removes leaves from the arena while their parent entries
 * stay behind, and finish() then cuts those entries and the nodes between the two routes,
 * recomputes caches and rebalances. The tree must not be modified between the first next() and
 * finish().
 */
#pragma once
// Removing one leaf, and draining a run of consecutive elements with one repair of
// the structure at the end.
#include "vesk/primitives/btree/model.hpp"

namespace vesk {

// Returns nothing for an index that no longer resolves. The leaf's position is looked up before
// anything is removed, as that lookup needs the leaf and its entry.
VESK_BTREE_TEMPLATE
std::optional<typename VESK_BTREE::Elem> VESK_BTREE::remove_leaf(LeafIndex x) {
    if (!leaf_arena_.contains(x.index)) return std::nullopt;
    touch();
    Index p = leaf(x).parent;
    std::size_t i = leaf_position(x);
    std::size_t before = node(p).children.size();
    node(p).children.remove(i);
    std::optional<Leaf> removed = leaf_arena_.remove(x.index);
    // Caches are refreshed while p is still linked to its ancestors; the next step may free it.
    refresh_node(p);
    if (node(p).children.empty()) {
        free_emptied_nodes(p);
    } else if (before < kUnderfull + 1) {
        rebalance_upward(p);
    }
    return std::move(removed->elem);
}

// Hands out the elements of a run one by one, taking each leaf out as it goes; the
// structure is repaired once by finish(). Every normal path calls finish(); the
// destructor runs it if the caller did not, and never throws (a failure there is
// recorded in failure()).
template <BTreeKind Kind, std::size_t kRoute>
class BTreeDrain {
public:
    using Tree = BTree<Kind, kRoute>;
    using Elem = typename Kind::Elem;
    using Path = BTreePath<kRoute>;

    // Where the run lay, recorded before any leaf is taken. end_path leads to the first leaf
    // behind the run, or to the tree's last leaf if the run reaches the end. before and after are
    // the surviving neighbours, absent when the run touches that end of the tree.
    struct Origin {
        Path start_path;
        Path end_path;
        std::optional<ChildRef> before;
        std::optional<ChildRef> after;
    };

    // An empty drain: next() yields nothing, and without an origin finish() has nothing to repair.
    explicit BTreeDrain(Tree& tree) : tree_(&tree), done_(true), finished_(false) {}
    BTreeDrain(Tree& tree, Path path, std::optional<LeafIndex> end_leaf, Origin origin)
        : tree_(&tree), path_(std::move(path)), end_leaf_(end_leaf), done_(false), origin_(std::move(origin)) {
        mods_ = tree.modification_count();
    }
    BTreeDrain(const BTreeDrain&) = delete;
    BTreeDrain& operator=(const BTreeDrain&) = delete;
    BTreeDrain(BTreeDrain&& o) noexcept
        : tree_(o.tree_),
          path_(std::move(o.path_)),
          end_leaf_(o.end_leaf_),
          done_(o.done_),
          origin_(std::move(o.origin_)),
          mods_(o.mods_),
          finished_(o.finished_) {
        // Only the new object may repair the tree, so the source's destructor must return early.
        o.finished_ = true;
    }
    BTreeDrain& operator=(BTreeDrain&&) = delete;

    ~BTreeDrain() {
        if (finished_) return;
        try {
            finish();
        } catch (const std::exception& e) {
            failure_ = e.what();
        }
    }

    std::optional<Elem> next() {
        if (done_) return std::nullopt;
        if (tree_->modification_count() != mods_) fatal("B-tree modified during iteration");
        VESK_CHECK(!path_.empty(), "B-tree drain without a route");
        LeafIndex l = unwrap_leaf(path_.back().arena);
        // The end leaf is exclusive. The path stays on it, so further calls stop here again.
        if (end_leaf_ && l == *end_leaf_) return std::nullopt;
        // The path must step forward before the leaf is removed, while the leaf can still be
        // resolved.
        if (!tree_->advance_path(path_, path_.size())) done_ = true;
        std::optional<typename Tree::Leaf> taken = tree_->leaf_arena_.remove(l.index);
        VESK_CHECK(taken.has_value(), "B-tree drained leaf is no longer in the arena");
        return std::move(taken->elem);
    }

    void finish();
    const std::optional<std::string>& failure() const noexcept { return failure_; }

private:
    Tree* tree_;
    Path path_;
    std::optional<LeafIndex> end_leaf_;
    bool done_ = true;
    std::optional<Origin> origin_;
    std::uint64_t mods_ = 0;
    bool finished_ = false;
    std::optional<std::string> failure_;
};

template <BTreeKind Kind, std::size_t kRoute>
void BTreeDrain<Kind, kRoute>::finish() {
    if (finished_) return;
    // Set before the work starts, so if a step below throws, the destructor does not run the
    // repair a second time.
    finished_ = true;
    // Elements the caller did not fetch are removed and dropped here. This has to come before
    // touch(), since next() compares the modification count.
    while (next()) {
    }
    if (!origin_) return;
    Origin o = std::move(*origin_);
    origin_.reset();
    Tree& t = *tree_;
    t.touch();
    const Path& s = o.start_path;
    const Path& e = o.end_path;
    std::size_t n = s.size();
    VESK_CHECK(n >= 2 && e.size() == n, "B-tree drain routes of different depths");
    // Route entry n - 1 is the leaf and n - 2 its parent. Only the two outermost bottom nodes can
    // keep live leaves, so their dead entries are dropped singly; nodes between them are cut
    // whole.
    t.drop_stale_children(s[n - 2].arena.index);
    if (e[n - 2].arena != s[n - 2].arena) t.drop_stale_children(e[n - 2].arena.index);
    std::vector<ChildRef> cut;
    std::size_t c = n - 2;
    while (!(s[c].arena == e[c].arena)) {
        const auto& a = t.node(s[c].arena.index);
        const auto& b = t.node(e[c].arena.index);
        // from and to bound the cut one level up. With the start node at position 2 and the end
        // node at 5, both non-empty, positions 3 and 4 are cut. An emptied start node moves from
        // to 2, and an emptied end node moves to to 6, so they are cut as well.
        std::size_t from = a.children.empty() ? s[c].arr : static_cast<std::size_t>(s[c].arr) + 1;
        std::size_t to = b.children.empty() ? static_cast<std::size_t>(e[c].arr) + 1 : e[c].arr;
        --c;
        // The routes meet in this parent, so one slice out of its middle finishes the cut and the
        // loop ends.
        if (s[c].arena == e[c].arena) {
            Index p = s[c].arena.index;
            auto& pn = t.node(p);
            VESK_CHECK(from <= to && to <= pn.children.size(), "B-tree drain cut out of order");
            typename Tree::Children kept;
            for (std::size_t i = 0; i < pn.children.size(); ++i) {
                if (i >= from && i < to) {
                    cut.push_back(pn.children[i].index);
                } else {
                    kept.push_back(std::move(pn.children[i]));
                }
            }
            pn.children = std::move(kept);
            t.renumber_children_from(p, from);
            continue;
        }
        auto& ps = t.node(s[c].arena.index);
        VESK_CHECK(from <= ps.children.size(), "B-tree drain cut beyond a node");
        // The parents still differ: the start side loses everything from from onward, the end side
        // everything before to. Only the end side's survivors shift, so only they are renumbered.
        // Either parent may now be empty, which the next round sees.
        for (std::size_t i = from; i < ps.children.size(); ++i) cut.push_back(ps.children[i].index);
        Tree::delete_child_range_from(ps.children, from);
        auto& pe = t.node(e[c].arena.index);
        VESK_CHECK(to <= pe.children.size(), "B-tree drain cut beyond a node");
        for (std::size_t i = 0; i < to; ++i) cut.push_back(pe.children[i].index);
        Tree::delete_child_range_to(pe.children, to);
        t.renumber_children_from(e[c].arena.index, 0);
    }
    // Emptied ancestors above the meeting level go too (never the root).
    for (std::size_t j = c; j-- > 0;) {
        Index child = s[j + 1].arena.index;
        if (!t.node(child).children.empty()) break;
        auto& pn = t.node(s[j].arena.index);
        std::size_t pos = s[j + 1].arr;
        VESK_CHECK(pos < pn.children.size() && pn.children[pos].index == s[j + 1].arena,
                   "assertion failed: the emptied node's entry is where its route says");
        cut.push_back(pn.children[pos].index);
        pn.children.remove(pos);
        t.renumber_children_from(s[j].arena.index, pos);
    }
    // Subtrees are freed after they are unlinked. Leaves already drained from them are stale
    // references, which free_subtree skips.
    for (ChildRef x : cut) t.free_subtree(x);
    if (o.before && o.after) {
        // Entries were cut without tracking differences, so whole paths are recombined. The last
        // pass over after's path rebuilds the shared ancestors once both sides are exact.
        t.update_cache(*o.after, false, std::nullopt);
        t.update_cache(*o.before, false, std::nullopt);
        t.update_cache(*o.after, false, std::nullopt);
    } else if (o.before) {
        t.update_cache(*o.before, false, std::nullopt);
    } else if (o.after) {
        t.update_cache(*o.after, false, std::nullopt);
        t.tree_cache_ = t.combine(t.node(t.root_).children);
    } else {
        // No neighbour on either side means the whole tree was drained.
        t.tree_cache_ = t.combine(t.node(t.root_).children);
    }
    if (o.before) {
        t.rebalance_along_path(*o.before);
        // The right neighbour is looked up after the first rebalance, which may have moved nodes.
        if (auto nx = t.next_node(*o.before)) t.rebalance_along_path(*nx);
    }
    t.collapse_root();
}

// Both positions are resolved before the tree is split, and if either is missing nothing changes
// and an empty drain is returned.
VESK_BTREE_TEMPLATE
template <class Finder>
BTreeDrain<Kind, kRoute> VESK_BTREE::drain(Finder start, Finder end) {
    auto [sq, sf] = query(std::move(start));
    auto [eq, ef] = query(std::move(end));
    if (!sq || !eq) return BTreeDrain<Kind, kRoute>(*this);
    // Cut at the end first: the start cursor stays valid in the left part.
    InsertionPoint end_cut = split_at_cursor(eq->cursor);
    InsertionPoint start_cut = split_at_cursor(sq->cursor);
    // Nothing follows the start position, so there is no run to remove.
    if (!start_cut.next) return BTreeDrain<Kind, kRoute>(*this);
    LeafIndex first = start_cut.next->leaf;
    std::optional<LeafIndex> end_leaf;
    if (end_cut.next) end_leaf = end_cut.next->leaf;
    typename BTreeDrain<Kind, kRoute>::Origin origin;
    // Routes are taken only after both splits, because a split can change the nodes along them.
    origin.start_path = path_to(ChildRef::to_leaf(first));
    if (end_leaf) {
        origin.end_path = path_to(ChildRef::to_leaf(*end_leaf));
    } else {
        origin.end_path = path_to(ChildRef::to_leaf(last_cursor()->leaf));
    }
    origin.before = prev_node(ChildRef::to_leaf(first));
    if (end_leaf) origin.after = ChildRef::to_leaf(*end_leaf);
    // Must precede the constructor below, which records the modification count that next()
    // compares against.
    touch();
    Path path = origin.start_path;
    return BTreeDrain<Kind, kRoute>(*this, std::move(path), end_leaf, std::move(origin));
}

}  // namespace vesk
