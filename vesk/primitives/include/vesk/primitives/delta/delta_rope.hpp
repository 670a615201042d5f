#pragma once
// A delta as a rope of items in the generic B-tree. Each leaf holds one item; nodes
// cache {data_len, delta_len} (output length; output plus deleted length). Positions
// are output positions: a boundary position addresses the next item that has output.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vesk/primitives/btree/btree.hpp"
#include "vesk/primitives/delta/delta_item.hpp"

namespace vesk {

struct DeltaLen {
    std::uint64_t data_len = 0;
    std::uint64_t delta_len = 0;
    friend bool operator==(const DeltaLen&, const DeltaLen&) = default;
};

template <class V, class A, class VT, class AT>
struct DeltaRopeKind {
    using Ops = DeltaItemOps<V, A, VT, AT>;
    using Elem = DeltaItem<V, A>;
    using Cache = DeltaLen;
    static constexpr bool kAdditive = true;

    static std::uint64_t rle_len(const Elem& e) { return Ops::delta_len(e); }
    static Cache elem_cache(const Elem& e) { return Cache{Ops::data_len(e), Ops::delta_len(e)}; }
    static void cache_add(Cache& a, const Cache& b) {
        a.data_len += b.data_len;
        a.delta_len += b.delta_len;
    }
    static Cache cache_diff(const Cache& after, const Cache& before) {
        return Cache{after.data_len - before.data_len, after.delta_len - before.delta_len};
    }
    static Elem split(Elem& e, std::uint64_t off) { return Ops::split(e, off); }
    static bool can_merge(const Elem& a, const Elem& b) { return Ops::can_merge(a, b); }
    static void merge(Elem& a, Elem&& b) { Ops::merge(a, std::move(b)); }
    static void merge_front(Elem& b, Elem&& a) { Ops::merge_front(b, std::move(a)); }
    // Two retains with equal attributes join wherever one lands in the other.
    static bool absorb_at(Elem& e, std::uint64_t, Elem& in) {
        if (!(e.retain && in.retain && e.attr == in.attr)) return false;
        e.len += in.len;
        return true;
    }
    static std::string debug(const Elem& e) { return Ops::debug(e); }
};

template <class V, class A, class VT, class AT>
class DeltaRope {
public:
    using Item = DeltaItem<V, A>;
    using Ops = DeltaItemOps<V, A, VT, AT>;
    using Kind = DeltaRopeKind<V, A, VT, AT>;
    using Tree = BTree<Kind>;

    struct DataLen {
        static std::uint64_t cache_len(const DeltaLen& c) { return c.data_len; }
        static std::uint64_t elem_len(const Item& i) { return Ops::data_len(i); }
    };
    using Finder = LenFinder<Kind, DataLen>;

    DeltaRope() = default;
    // The tree's pages come from `pool` and go back to it.
    explicit DeltaRope(std::shared_ptr<PagePool> pool) : tree_(std::move(pool)) {}
    DeltaRope(DeltaRope&&) noexcept = default;
    DeltaRope& operator=(DeltaRope&&) noexcept = default;
    DeltaRope clone() const { return from_items(items()); }

    static DeltaRope from_items(std::vector<Item> items) {
        DeltaRope r;
        for (Item& i : items) r.push(std::move(i));
        return r;
    }

    // The length of what the delta produces (over the source it covers).
    std::uint64_t len() const noexcept { return tree_.tree_cache().data_len; }
    bool empty() const { return tree_.empty(); }
    std::vector<Item> items() const {
        std::vector<Item> out;
        auto it = tree_.iter();
        while (const Item* i = it.next()) out.push_back(*i);
        return out;
    }
    const Tree& tree() const noexcept { return tree_; }

    void push_retain(std::uint64_t len, A attr) {
        if (len == 0) return;
        drop_empty_last();
        if (Item* last = last_item(); last != nullptr && last->retain && last->attr == attr) {
            change_last([&](Item& l) { l.len += len; });
            return;
        }
        tree_.push_back(Item::make_retain(len, std::move(attr)));
    }

    void push_insert(V value, A attr) {
        if (VT::len(value) == 0) return;
        drop_empty_last();
        if (Item* last = last_item();
            last != nullptr && !last->retain && last->attr == attr && VT::can_merge(last->value, value)) {
            change_last([&](Item& l) { VT::append(l.value, std::move(value)); });
            return;
        }
        tree_.push_back(Item::make_replace(std::move(value), std::move(attr), 0));
    }

    void push_delete(std::uint64_t len) {
        if (len == 0) return;
        drop_empty_last();
        if (Item* last = last_item(); last != nullptr && !last->retain) {
            change_last([&](Item& l) { l.delete_len += len; });
            return;
        }
        tree_.push_back(Item::make_replace(VT::empty(), A{}, len));
    }

    void push(Item item) {
        if (item.retain) {
            push_retain(item.len, std::move(item.attr));
            return;
        }
        if (Ops::is_empty(item)) return;
        drop_empty_last();
        if (Item* last = last_item(); last != nullptr && Ops::can_merge(*last, item)) {
            change_last([&](Item& l) { Ops::merge(l, std::move(item)); });
            return;
        }
        tree_.push_back(std::move(item));
    }

    // Removes retains without attributes from the end.
    void trim_trailing_retains() {
        while (true) {
            auto c = tree_.last_cursor();
            if (!c) return;
            const Item* last = tree_.get_elem(c->leaf);
            if (!(last->retain && AT::is_empty(last->attr))) return;
            tree_.remove_leaf(c->leaf);
        }
    }

    // Inserts an item at an output position, joining it with the item there when the
    // merge rules allow; past the end the gap is padded with a retain first.
    void insert_at(std::uint64_t pos, Item item) {
        if (Ops::is_empty(item)) return;
        std::uint64_t l = len();
        if (tree_.empty() || pos >= l) {
            if (pos > l) push_retain(pos - l, A{});
            push(std::move(item));
            return;
        }
        auto [q, f] = tree_.query(Finder(pos));
        tree_.insert_at_cursor(q->cursor, std::move(item));
    }

    void compose(const DeltaRope& other);
    void compose_replace(std::uint64_t& index, V value, std::uint64_t del);

private:
    Item* last_item() {
        auto c = tree_.last_cursor();
        return c ? tree_.get_elem_mut(c->leaf) : nullptr;
    }
    template <class F>
    void change_last(F&& f) {
        auto c = tree_.last_cursor();
        tree_.change_leaf(c->leaf, [&](Item& i) {
            f(i);
            LeafChange<Item> r;
            r.cache_changed = true;
            return r;
        });
    }
    void drop_empty_last() {
        auto c = tree_.last_cursor();
        if (c && Ops::is_empty(*tree_.get_elem(c->leaf))) tree_.remove_leaf(c->leaf);
    }
    // Cuts the item under an output position so that a leaf starts there; the leaf
    // that starts at the position, or nothing at the end.
    std::optional<LeafIndex> cut_at(std::uint64_t pos);
    void replace_step(std::uint64_t index, V value, A attr, std::uint64_t del);
    void apply_attr(std::uint64_t from, std::uint64_t to, const A& attr);

    Tree tree_;
};

// The vector shape of a delta: items appended at the end only, never removed.
template <class V, class A, class VT, class AT>
class DeltaVec {
public:
    using Item = DeltaItem<V, A>;

    void push_insert(V value, A attr) {
        if (VT::len(value) == 0) return;
        if (!items_.empty() && !items_.back().retain && items_.back().attr == attr &&
            VT::can_merge(items_.back().value, value)) {
            VT::append(items_.back().value, std::move(value));
            return;
        }
        items_.push_back(Item::make_replace(std::move(value), std::move(attr), 0));
    }

    void push_retain(std::uint64_t len, A attr) {
        if (len == 0) return;
        if (!items_.empty() && items_.back().retain && items_.back().attr == attr) {
            items_.back().len += len;
            return;
        }
        items_.push_back(Item::make_retain(len, std::move(attr)));
    }

    const std::vector<Item>& items() const noexcept { return items_; }
    std::vector<Item> take() { return std::move(items_); }

private:
    std::vector<Item> items_;
};

}  // namespace vesk

#include "vesk/primitives/delta/compose.hpp"
