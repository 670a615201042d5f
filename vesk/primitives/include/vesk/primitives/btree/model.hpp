#pragma once
// The engine's one ordered-sequence structure: a B-tree whose leaves hold one element
// each and whose child entries carry a cached aggregate of the subtree below them, so
// that a position in any cached measure is found in one descent. Compiled once per
// element kind (the BTreeKind contract below); the owners supply elements, caches and
// finders. Nodes and leaves live in two arenas and are named by generation-checked
// indices; leaf indices are stable handles of elements.
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vesk/primitives/arena.hpp"
#include "vesk/primitives/array_vec.hpp"
#include "vesk/primitives/fatal.hpp"
#include "vesk/primitives/hash.hpp"

namespace vesk {

inline constexpr std::size_t kBTreeCapacity = 12;  // children per node before a split
inline constexpr std::size_t kBTreeRouteCapacity = 32;

// The stable handle of one leaf (one element).
struct LeafIndex {
    Index index;
    friend constexpr bool operator==(const LeafIndex&, const LeafIndex&) = default;
    friend constexpr auto operator<=>(const LeafIndex&, const LeafIndex&) = default;
};

// A child of an internal node: a leaf or another internal node.
struct ChildRef {
    Index index;
    bool leaf = false;

    static constexpr ChildRef to_leaf(LeafIndex l) noexcept { return ChildRef{l.index, true}; }
    static constexpr ChildRef to_internal(Index i) noexcept { return ChildRef{i, false}; }
    constexpr bool is_leaf() const noexcept { return leaf; }
    constexpr bool is_internal() const noexcept { return !leaf; }

    friend constexpr bool operator==(const ChildRef&, const ChildRef&) = default;
};

LeafIndex unwrap_leaf(ChildRef c);
Index unwrap_internal(ChildRef c);

std::string debug_string(const LeafIndex& l);
std::string debug_string(const ChildRef& c);

// A position in the sequence: inside an element, in the element's own length unit;
// offset = rle_len means the point just after the element.
struct BTreeCursor {
    LeafIndex leaf;
    std::uint64_t offset = 0;
    friend constexpr bool operator==(const BTreeCursor&, const BTreeCursor&) = default;
};

struct QueryOutcome {
    BTreeCursor cursor;
    bool found = false;  // false when the descent was clamped into a last child
};

// One entry of a route: a node or leaf and its position in its parent (0 for the root).
struct Idx {
    ChildRef arena;
    std::uint8_t arr = 0;
    friend constexpr bool operator==(const Idx&, const Idx&) = default;
};

template <std::size_t R = kBTreeRouteCapacity>
using BTreePath = ArrayVec<Idx, R>;

// Where a new element goes: `position` in `parent`'s children.
struct InsertionPoint {
    Index parent;
    std::uint64_t position = 0;
    std::optional<BTreeCursor> next;  // offset 0 of the leaf that begins at the insertion point
    std::optional<LeafIndex> prev;     // the child of `parent` before the cursor's leaf
    std::optional<ChildRef> new_leaf;  // the right part of a cut element
};

struct InsertOutcome {
    BTreeCursor cursor;                    // where the inserted content begins
    std::optional<LeafIndex> split_leaf;   // the right part when an element was cut
};

// What an element kind supplies. Cache fields that are signed 32-bit are added with
// two's-complement wrap computed in unsigned arithmetic by the kind itself.
//   Elem, Cache (Cache{} is the empty aggregate)
//   kAdditive: changes travel upward as differences; otherwise paths are recomputed
//   rle_len(e), elem_cache(e), cache_add(acc, next) (combine, left to right),
//   cache_diff(after, before) (additive kinds), split(e, offset) → right part,
//   can_merge(left, right), merge(left, right) (right onto left's end),
//   merge_front(right, left) (left onto right's front), absorb_at(e, offset, incoming),
//   debug(e)
template <class K>
concept BTreeKind = requires(typename K::Elem& e, const typename K::Elem& ce, typename K::Cache& c,
                             const typename K::Cache& cc, std::uint64_t off) {
    { K::kAdditive } -> std::convertible_to<bool>;
    { K::rle_len(ce) } -> std::convertible_to<std::uint64_t>;
    { K::elem_cache(ce) } -> std::same_as<typename K::Cache>;
    K::cache_add(c, cc);
    { K::cache_diff(cc, cc) } -> std::same_as<typename K::Cache>;
    { K::split(e, off) } -> std::same_as<typename K::Elem>;
    { K::can_merge(ce, ce) } -> std::convertible_to<bool>;
    K::merge(e, std::move(e));
    K::merge_front(e, std::move(e));
    { K::absorb_at(e, off, e) } -> std::convertible_to<bool>;
    { K::debug(ce) } -> std::convertible_to<std::string>;
    { cc == cc } -> std::convertible_to<bool>;
};

// Defaults for kinds that never merge, never split and absorb nothing.
template <class Elem>
struct BTreeKindDefaults {
    static bool can_merge(const Elem&, const Elem&) { return false; }
    static void merge(Elem&, Elem&&) { fatal("this B-tree kind never merges"); }
    static void merge_front(Elem&, Elem&&) { fatal("this B-tree kind never merges"); }
    static bool absorb_at(Elem&, std::uint64_t, Elem&) { return false; }
    static Elem split(Elem&, std::uint64_t) { fatal("this B-tree kind never splits an element"); }
    static std::string debug(const Elem&) { return "<element>"; }
};

// Children per node before a split for one kind: `Kind::kNodeCapacity` when the kind
// names one (a kind whose lookups from the root dominate may want fewer levels), else
// kBTreeCapacity. Nodes below half of it are rebalanced; a bulk build fills them to
// two short of it. Positions in a node are stored in a byte.
template <class Kind>
consteval std::size_t btree_capacity_of() {
    if constexpr (requires { Kind::kNodeCapacity; }) {
        return Kind::kNodeCapacity;
    } else {
        return kBTreeCapacity;
    }
}

template <class Kind>
inline constexpr std::size_t kBTreeCapacityOf = btree_capacity_of<Kind>();

template <class Cache>
struct BTreeChild {
    ChildRef index;
    Cache cache{};
};

template <class Kind>
struct BTreeNode {
    static_assert(kBTreeCapacityOf<Kind> >= 4 && kBTreeCapacityOf<Kind> < 255, "a node's capacity fits its byte positions");
    ArrayVec<BTreeChild<typename Kind::Cache>, kBTreeCapacityOf<Kind>> children;
    std::optional<Index> parent;
    std::uint8_t position_in_parent = 255;
};

template <class Kind>
struct BTreeLeaf {
    typename Kind::Elem elem;
    Index parent;
};

// What a change of one leaf in place hands back (`BTree::change_leaf`).
template <class Elem>
struct LeafChange {
    bool cache_changed = false;
    ArrayVec<Elem, 2> new_elems;
};

template <BTreeKind Kind, std::size_t kRoute>
class BTreeIter;
template <BTreeKind Kind, std::size_t kRoute>
class BTreeRangeIter;
template <BTreeKind Kind, std::size_t kRoute>
class BTreeDrain;

template <BTreeKind Kind, std::size_t kRoute = kBTreeRouteCapacity>
class BTree {
public:
    using Elem = typename Kind::Elem;
    using Cache = typename Kind::Cache;
    using Node = BTreeNode<Kind>;
    using Leaf = BTreeLeaf<Kind>;
    using Child = BTreeChild<Cache>;
    using Path = BTreePath<kRoute>;
    static constexpr std::size_t kCapacity = kBTreeCapacityOf<Kind>;
    static constexpr std::size_t kUnderfull = kCapacity / 2;   // fewer children than this needs rebalancing
    static constexpr std::size_t kBulkFanOut = kCapacity - 2;  // children per node of a bulk build
    using Children = ArrayVec<Child, kCapacity>;

    BTree();
    // Node and leaf pages come from `pool` and go back to it.
    explicit BTree(std::shared_ptr<PagePool> pool);
    BTree(const BTree&) = delete;
    BTree& operator=(const BTree&) = delete;
    BTree(BTree&&) noexcept = default;
    BTree& operator=(BTree&&) noexcept = default;

    // --- model ---
    ChildRef root() const noexcept { return ChildRef::to_internal(root_); }
    Index root_index() const noexcept { return root_; }
    const Cache& tree_cache() const noexcept { return tree_cache_; }
    bool empty() const { return node(root_).children.empty(); }
    // Forced inline: every step of every walk resolves a node or a leaf, and the call
    // costs as much as the lookup.
    [[gnu::always_inline]] inline const Node& node(Index i) const;
    [[gnu::always_inline]] inline Node& node(Index i);
    [[gnu::always_inline]] inline const Leaf& leaf(LeafIndex l) const;
    [[gnu::always_inline]] inline Leaf& leaf(LeafIndex l);
    const Elem* get_elem(LeafIndex l) const;
    Elem* get_elem_mut(LeafIndex l);
    bool contains_leaf(LeafIndex l) const { return leaf_arena_.contains(l.index); }
    // Start loading a leaf's or a node's slot for a read a few steps later, so that a
    // batch visiting scattered leaves waits for several at once.
    void prefetch_leaf(LeafIndex l) const noexcept { leaf_arena_.prefetch(l.index); }
    void prefetch_node(Index n) const noexcept { node_arena_.prefetch(n); }
    std::uint32_t node_count() const noexcept { return node_arena_.len(); }
    std::uint32_t leaf_count() const noexcept { return leaf_arena_.len(); }
    static void delete_child_range_from(Children& children, std::size_t n);  // n .. end
    static void delete_child_range_to(Children& children, std::size_t n);    // 0 .. n
    // Bumped by every structural change; iterators and drains check it.
    std::uint64_t modification_count() const noexcept { return mods_; }

    // --- query ---
    template <class Finder>
    std::pair<std::optional<QueryOutcome>, Finder> query(Finder finder) const;
    std::optional<BTreeCursor> last_cursor() const;
    InsertionPoint split_at_cursor(BTreeCursor cursor);
    std::optional<ChildRef> next_node(ChildRef x) const;
    std::optional<ChildRef> prev_node(ChildRef x) const;
    Path path_to(ChildRef x) const;
    void drop_stale_children(Index n);
    // The leaf's position among its parent's children.
    std::size_t leaf_position(LeafIndex l) const;

    // --- insert ---
    InsertOutcome insert_at_cursor(BTreeCursor cursor, Elem elem);
    template <class F>
    bool change_leaf(LeafIndex x, F&& change);
    // `grow(elem)` changes the leaf's element in place so that its cache gains exactly
    // `added`, keeping it non-empty and the tree's shape: the caches on the path gain
    // `added` with no child list scanned when `slot` names the leaf's place in its
    // parent (checked; otherwise it is looked up). Returns that place.
    template <class F>
    std::size_t grow_leaf(LeafIndex x, const Cache& added, std::size_t slot, F&& grow);

    // --- split_push ---
    // Halves a full node; an append (`appending`: the node and its ancestors are the
    // rightmost ones) keeps the left part full instead, so a list built left to right
    // fills its nodes rather than leaving each half empty.
    void split_node(Index n, bool appending = false);
    void renumber_children_from(Index p, std::size_t start);
    BTreeCursor push_back(Elem elem);

    // --- cache ---
    void update_cache(ChildRef start, bool allow_diff, const std::optional<Cache>& diff);
    void add_diff_upward(Index n, const Cache& diff);
    void update_caches_by_diff_map(std::unordered_map<ChildRef, Cache, std::hash<ChildRef>> diffs);
    // Fills an empty tree with the elements in order (10 children per node), installs
    // the new root and sets the tree's cache; an empty sequence is a fatal stop.
    ChildRef build_from_elements(std::vector<Elem> elems);
    // The same, one element at a time and without holding them all first: push
    // elements in order (each gets its leaf at once), then finish. Until finish the
    // tree must not be read or changed; a build never finished leaves its nodes and
    // leaves in the arenas, to be freed with the tree.
    class BulkBuild {
    public:
        explicit BulkBuild(BTree& tree);  // the tree must be empty
        LeafIndex push(Elem e);
        // Installs the root and the caches; with nothing pushed the tree stays empty.
        void finish();

    private:
        BTree* tree_;
        std::vector<Index> bottom_;  // the nodes holding the leaves, in order
        bool finished_ = false;
    };
    Cache aggregate_of(Index n) const;

    // --- drain ---
    std::optional<Elem> remove_leaf(LeafIndex x);
    template <class Finder>
    BTreeDrain<Kind, kRoute> drain(Finder start, Finder end);

    // --- iter ---
    BTreeIter<Kind, kRoute> iter() const;
    bool advance_path(Path& path, std::size_t depth) const;
    BTreeRangeIter<Kind, kRoute> iter_from(BTreeCursor start) const;
    BTreeRangeIter<Kind, kRoute> iter_between(BTreeCursor start, BTreeCursor end) const;
    void rebalance_along_path(ChildRef x);

    // --- alloc ---
    void free_subtree(ChildRef child);
    Child new_leaf_child(Elem elem, Index parent);

    // --- rebalance ---
    std::optional<Index> rebalance_underfull(Index n);
    void rebalance_upward(Index n);
    void free_emptied_nodes(Index n);
    void collapse_root();

    // --- check ---
    // Structure, depth, capacity, positions, parent links, resolution and exact caches;
    // a fatal stop naming the first broken invariant.
    void check_invariants() const;
    // Sequence order of two optional leaves; an absent leaf sorts after every leaf.
    std::strong_ordering leaf_order(const std::optional<LeafIndex>& a, const std::optional<LeafIndex>& b) const;
    // The sum of `field(cache)` over everything before the cursor's leaf, plus
    // `prefix(elem, offset)` inside the leaf.
    template <class Field, class Prefix>
    std::uint64_t cursor_index(BTreeCursor cursor, Field field, Prefix prefix) const;

private:
    friend class BTreeIter<Kind, kRoute>;
    friend class BTreeRangeIter<Kind, kRoute>;
    friend class BTreeDrain<Kind, kRoute>;

    void touch() noexcept { ++mods_; }
    Cache combine(const Children& children) const;
    // Sets a leaf's entry to its element's cache and brings every cache above up to
    // date by the exact difference (recomputing the path for non-additive kinds).
    void refresh_leaf(LeafIndex l);
    // The same for a node whose child list changed.
    void refresh_node(Index n);
    void grow_root(const Cache& left, Child right);
    void set_parent(ChildRef child, Index parent, std::uint8_t position);
    [[noreturn]] static void route_overflow();

    Arena<Node> node_arena_;
    Arena<Leaf> leaf_arena_;
    Index root_;
    Cache tree_cache_{};
    std::uint64_t mods_ = 0;
};

}  // namespace vesk

template <>
struct std::hash<vesk::ChildRef> {
    std::size_t operator()(const vesk::ChildRef& c) const noexcept {
        return vesk::hash_mix((std::uint64_t{c.index.slot} << 32) | c.index.generation, c.leaf ? 1 : 0);
    }
};

#define VESK_BTREE_TEMPLATE template <BTreeKind Kind, std::size_t kRoute>
#define VESK_BTREE BTree<Kind, kRoute>

namespace vesk {

VESK_BTREE_TEMPLATE
VESK_BTREE::BTree() {
    root_ = node_arena_.insert(Node{});
}

VESK_BTREE_TEMPLATE
VESK_BTREE::BTree(std::shared_ptr<PagePool> pool) : node_arena_(pool), leaf_arena_(std::move(pool)) {
    root_ = node_arena_.insert(Node{});
}

// The stops of an index that does not resolve, kept out of line so that the accessors
// below stay small enough to inline (every step of every walk calls them).
template <class I>
[[noreturn, gnu::cold, gnu::noinline]] void btree_unresolved(const char* what, const I& index) {
    fatal(fmt::format("B-tree {} {} does not resolve", what, debug_string(index)));
}

VESK_BTREE_TEMPLATE
inline const typename VESK_BTREE::Node& VESK_BTREE::node(Index i) const {
    const Node* n = node_arena_.get(i);
    if (n == nullptr) [[unlikely]] btree_unresolved("node", i);
    return *n;
}

VESK_BTREE_TEMPLATE
inline typename VESK_BTREE::Node& VESK_BTREE::node(Index i) {
    Node* n = node_arena_.get(i);
    if (n == nullptr) [[unlikely]] btree_unresolved("node", i);
    return *n;
}

VESK_BTREE_TEMPLATE
inline const typename VESK_BTREE::Leaf& VESK_BTREE::leaf(LeafIndex l) const {
    const Leaf* x = leaf_arena_.get(l.index);
    if (x == nullptr) [[unlikely]] btree_unresolved("leaf", l);
    return *x;
}

VESK_BTREE_TEMPLATE
inline typename VESK_BTREE::Leaf& VESK_BTREE::leaf(LeafIndex l) {
    Leaf* x = leaf_arena_.get(l.index);
    if (x == nullptr) [[unlikely]] btree_unresolved("leaf", l);
    return *x;
}

VESK_BTREE_TEMPLATE
const typename VESK_BTREE::Elem* VESK_BTREE::get_elem(LeafIndex l) const {
    const Leaf* x = leaf_arena_.get(l.index);
    return x != nullptr ? &x->elem : nullptr;
}

VESK_BTREE_TEMPLATE
typename VESK_BTREE::Elem* VESK_BTREE::get_elem_mut(LeafIndex l) {
    Leaf* x = leaf_arena_.get(l.index);
    return x != nullptr ? &x->elem : nullptr;
}

VESK_BTREE_TEMPLATE
void VESK_BTREE::delete_child_range_from(Children& children, std::size_t n) {
    VESK_CHECK(n <= children.size(), "B-tree child range beyond the list");
    children.truncate(n);
}

VESK_BTREE_TEMPLATE
void VESK_BTREE::delete_child_range_to(Children& children, std::size_t n) {
    VESK_CHECK(n <= children.size(), "B-tree child range beyond the list");
    if (n == 0) return;
    if (n == 1) {
        children.remove(0);
        return;
    }
    Children rest;
    for (std::size_t i = n; i < children.size(); ++i) rest.push_back(std::move(children[i]));
    children = std::move(rest);
}

VESK_BTREE_TEMPLATE
typename VESK_BTREE::Cache VESK_BTREE::combine(const Children& children) const {
    Cache c{};
    for (const Child& ch : children) Kind::cache_add(c, ch.cache);
    return c;
}

VESK_BTREE_TEMPLATE
typename VESK_BTREE::Cache VESK_BTREE::aggregate_of(Index n) const {
    return combine(node(n).children);
}

VESK_BTREE_TEMPLATE
void VESK_BTREE::set_parent(ChildRef child, Index parent, std::uint8_t position) {
    if (child.is_leaf()) {
        leaf(LeafIndex{child.index}).parent = parent;
    } else {
        Node& n = node(child.index);
        n.parent = parent;
        n.position_in_parent = position;
    }
}

VESK_BTREE_TEMPLATE
void VESK_BTREE::route_overflow() {
    fatal(fmt::format("B-tree path exceeds {} levels", kRoute));
}

}  // namespace vesk
