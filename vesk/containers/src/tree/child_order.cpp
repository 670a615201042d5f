#include "vesk/containers/tree/child_order.hpp"

#include <algorithm>

#include "vesk/containers/movable_list/id_table.hpp"
#include "vesk/primitives/btree/btree.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

// One child per leaf; a node's aggregate is its last key and its child count. (Only the
// last key steers a search; every cache copy moves a key's shared count, so no other
// key is kept.)
struct ChildOrderCache {
    std::optional<NodePosition> last;
    std::uint64_t count = 0;
    friend bool operator==(const ChildOrderCache&, const ChildOrderCache&) = default;
};

struct ChildOrderKind : BTreeKindDefaults<ChildEntry> {
    using Elem = ChildEntry;
    using Cache = ChildOrderCache;
    static constexpr bool kAdditive = false;
    static std::uint64_t rle_len(const Elem&) { return 1; }
    static Cache elem_cache(const Elem& e) { return Cache{e.pos, 1}; }
    static void cache_add(Cache& a, const Cache& b) {
        if (b.last) a.last = b.last;
        a.count += b.count;
    }
    static Cache cache_diff(const Cache& after, const Cache&) { return after; }
};

struct CountField {
    static std::uint64_t cache_len(const ChildOrderCache& c) { return c.count; }
    static std::uint64_t elem_len(const ChildEntry&) { return 1; }
};
using IndexFinder = LenFinder<ChildOrderKind, CountField>;

// Descends to the first child whose key exceeds `key`; past the last child the cursor
// lands after it.
struct KeyFinder {
    const NodePosition* key;

    template <class Children>
    std::pair<std::size_t, bool> choose(const Children& children, bool) const {
        for (std::size_t i = 0; i < children.size(); ++i) {
            const auto& last = children[i].cache.last;
            if (last && *key < *last) return {i, true};
        }
        return {children.size() - 1, false};
    }
    std::pair<std::uint64_t, bool> confirm(const ChildEntry& e) const {
        if (*key < e.pos) return {0, true};
        return {1, false};
    }
};

}  // namespace

struct ChildOrder::Tree {
    BTree<ChildOrderKind> btree;
    IdTable<TreeID, LeafIndex> leaves;
};

ChildOrder::ChildOrder() = default;
ChildOrder::~ChildOrder() = default;
ChildOrder::ChildOrder(ChildOrder&&) noexcept = default;
ChildOrder& ChildOrder::operator=(ChildOrder&&) noexcept = default;

std::size_t ChildOrder::size() const noexcept { return tree_ ? tree_->leaves.size() : list_.size(); }

void ChildOrder::convert() {
    auto t = std::make_unique<Tree>();
    for (ChildEntry& e : list_) {
        const TreeID id = e.id;
        BTreeCursor c = t->btree.push_back(std::move(e));
        t->leaves.emplace(id, c.leaf);
    }
    list_.clear();
    tree_ = std::move(t);
}

void ChildOrder::insert_child(NodePosition pos, TreeID id) {
    if (!tree_ && list_.full()) convert();
    if (!tree_) {
        auto it = std::upper_bound(list_.begin(), list_.end(), pos,
                                   [](const NodePosition& p, const ChildEntry& e) { return p < e.pos; });
        VESK_CHECK(it == list_.begin() || !((it - 1)->pos == pos), "two siblings share one sibling key");
        list_.insert(static_cast<std::size_t>(it - list_.begin()), ChildEntry{std::move(pos), id});
        return;
    }
    // Appending is the usual insert (children added at the end of a long list); the
    // last child alone tells, where a search compares the key with several children's
    // keys on every level, and keys that grow with the list make each comparison longer.
    if (auto last = tree_->btree.last_cursor(); !last || tree_->btree.leaf(last->leaf).elem.pos < pos) {
        const BTreeCursor at = tree_->btree.push_back(ChildEntry{std::move(pos), id});
        tree_->leaves.insert_or_assign(id, at.leaf);
        return;
    }
    auto [q, f] = tree_->btree.query(KeyFinder{&pos});
    BTreeCursor at;
    if (!q) {
        at = tree_->btree.push_back(ChildEntry{std::move(pos), id});
    } else {
        const ChildEntry& under = tree_->btree.leaf(q->cursor.leaf).elem;
        VESK_CHECK(!(under.pos == pos), "two siblings share one sibling key");
        at = tree_->btree.insert_at_cursor(q->cursor, ChildEntry{std::move(pos), id}).cursor;
    }
    tree_->leaves.insert_or_assign(id, at.leaf);
}

bool ChildOrder::push_back(NodePosition pos, TreeID id) {
    if (size() > 0) {
        auto last = child_at(size() - 1);
        if (!(last->pos < pos)) return false;
    }
    if (!tree_ && list_.full()) convert();
    if (!tree_) {
        list_.push_back(ChildEntry{std::move(pos), id});
        return true;
    }
    BTreeCursor c = tree_->btree.push_back(ChildEntry{std::move(pos), id});
    tree_->leaves.insert_or_assign(id, c.leaf);
    return true;
}

void ChildOrder::delete_child(TreeID id, const NodePosition& pos) {
    if (!tree_) {
        // Every pair with the id goes, wherever its key would sort.
        for (std::size_t i = list_.size(); i-- > 0;) {
            if (list_[i].id == id) list_.remove(i);
        }
        (void)pos;
        return;
    }
    auto it = tree_->leaves.find(id);
    if (it == tree_->leaves.end()) return;
    const LeafIndex leaf = it->second;
    tree_->leaves.erase(it);
    tree_->btree.remove_leaf(leaf);
}

std::optional<ChildEntry> ChildOrder::child_at(std::size_t index) const {
    if (index >= size()) return std::nullopt;
    if (!tree_) return list_[index];
    auto [q, f] = tree_->btree.query(IndexFinder(index));
    if (!q) return std::nullopt;
    return tree_->btree.leaf(q->cursor.leaf).elem;
}

std::optional<std::size_t> ChildOrder::index_of(TreeID id, const NodePosition& pos) const {
    if (!tree_) {
        auto it = std::lower_bound(list_.begin(), list_.end(), pos,
                                   [](const ChildEntry& e, const NodePosition& p) { return e.pos < p; });
        if (it != list_.end() && it->id == id) return static_cast<std::size_t>(it - list_.begin());
        // A key that no longer matches (never expected): fall back to the ids.
        for (std::size_t i = 0; i < list_.size(); ++i) {
            if (list_[i].id == id) return i;
        }
        return std::nullopt;
    }
    auto it = tree_->leaves.find(id);
    if (it == tree_->leaves.end()) return std::nullopt;
    const auto& bt = tree_->btree;
    const LeafIndex leaf = it->second;
    Index n = bt.leaf(leaf).parent;
    std::size_t index = 0;
    const std::size_t at = bt.leaf_position(leaf);
    for (std::size_t i = 0; i < at; ++i) index += bt.node(n).children[i].cache.count;
    while (bt.node(n).parent) {
        const Index p = *bt.node(n).parent;
        const std::size_t pos_in_parent = bt.node(n).position_in_parent;
        for (std::size_t i = 0; i < pos_in_parent; ++i) index += bt.node(p).children[i].cache.count;
        n = p;
    }
    return index;
}

void ChildOrder::for_each_in_tree(void (*call)(void*, const ChildEntry&), void* ctx) const {
    BTreeIter<ChildOrderKind, kBTreeRouteCapacity> it(tree_->btree);
    while (const ChildEntry* e = it.next()) call(ctx, *e);
}

}  // namespace vesk
