#pragma once
// The live value of one movable list container. It keeps two things apart:
//   list items  the places of the sequence; each is made by one insert or move atom,
//               keeps that atom's id for ever and never moves. An item is visible
//               while an element points at it, dead otherwise.
//   elements    what the user sees: a value, the id of the atom that wrote it, and the
//               item the element occupies now.
// Moving an element gives it a new item; setting it replaces its value, so concurrent
// moves and sets of one element still leave one element in one place.
//
// Items sit one to a leaf of a B-tree whose caches count all items and visible items,
// so positions of either kind cost one descent and an item's position one
// leaf-to-root walk; ids are found through flat hash tables.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/containers/delta_types.hpp"
#include "vesk/containers/doc_access.hpp"
#include "vesk/containers/movable_list/id_table.hpp"
#include "vesk/history/change/modes.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/primitives/btree/btree.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

// Which items a position counts: visible ones only (what users and events see), or
// every item, dead ones included (what operations and history diffs use).
enum class ListIndexKind : std::uint8_t { User, Op };

struct ListItem {
    std::optional<CompactIdLp> pointed_by;  // the element on this item; none when dead
    IdFull id;                              // the atom that made the item
};

struct ListItemCache {
    std::int32_t include_dead_len = 0;
    std::int32_t user_len = 0;
    friend bool operator==(const ListItemCache&, const ListItemCache&) = default;
};

// One item per leaf, never merged or split. Sums wrap in unsigned arithmetic (the
// list refuses to grow past 2^31 − 1 items, so they never do in practice).
struct ListItemKind : BTreeKindDefaults<ListItem> {
    using Elem = ListItem;
    using Cache = ListItemCache;
    static constexpr bool kAdditive = true;
    static std::uint64_t rle_len(const Elem&) { return 1; }
    static Cache elem_cache(const Elem& e) { return Cache{1, e.pointed_by.has_value() ? 1 : 0}; }
    static void cache_add(Cache& a, const Cache& b) {
        a.include_dead_len = wrap_add(a.include_dead_len, b.include_dead_len);
        a.user_len = wrap_add(a.user_len, b.user_len);
    }
    static Cache cache_diff(const Cache& after, const Cache& before) {
        return Cache{wrap_sub(after.include_dead_len, before.include_dead_len), wrap_sub(after.user_len, before.user_len)};
    }
    static std::string debug(const Elem& e);

private:
    static std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    }
    static std::int32_t wrap_sub(std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
    }
};

struct Element {
    VeskValue value;
    IdLp value_id;  // the atom that wrote `value`
    IdLp pos;       // the (peer, lamport) of the item the element occupies
};

// What moving an element to an item did.
struct PosChange {
    std::optional<LeafIndex> new_leaf;
    std::optional<LeafIndex> old_leaf;
    bool newly_visible = false;
};

// --- the diff computed from history ---

struct MovableListRetain {
    std::uint64_t len = 0;
};
// New items, dead until an element moves onto them.
struct MovableListInsert {
    std::vector<IdFull> ids;
};
struct MovableListDelete {
    std::uint64_t len = 0;
};
using MovableListItem = std::variant<MovableListRetain, MovableListInsert, MovableListDelete>;

// One element the diff creates, moves or sets.
struct ElementDelta {
    std::optional<IdLp> pos;
    VeskValue value;
    bool value_updated = false;
    std::optional<IdLp> value_id;
};

// Items are read left to right against op positions. Elements are keyed by their
// full id (an id the compact key cannot hold is refused, not stored) and kept in id
// order, so applying a diff gives the same event whatever order the calculator used.
struct MovableListInnerDelta {
    std::vector<MovableListItem> list;
    std::map<IdLp, ElementDelta> elements;
};

class MovableListValues;

class MovableListState {
public:
    using Tree = BTree<ListItemKind>;
    using ItemIndex = IdTable<IdLp, LeafIndex>;
    using ElementTable = IdTable<CompactIdLp, Element>;
    using ChildIndex = std::unordered_map<ContainerID, CompactIdLp>;

    explicit MovableListState(ContainerIdx idx) : idx_(idx) {}
    MovableListState(MovableListState&&) noexcept = default;
    MovableListState& operator=(MovableListState&&) noexcept = default;

    ContainerIdx idx() const noexcept { return idx_; }
    // Visible items: the length users see.
    std::uint64_t user_len() const noexcept { return static_cast<std::uint32_t>(list_.tree_cache().user_len); }
    // All items, dead ones included.
    std::uint64_t op_len() const noexcept {
        return static_cast<std::uint32_t>(list_.tree_cache().include_dead_len);
    }
    std::uint64_t len(ListIndexKind kind) const noexcept { return kind == ListIndexKind::User ? user_len() : op_len(); }
    bool is_state_empty() const noexcept { return user_len() == 0; }

    // --- reads ---
    // The element at a user position; none at or past the user length.
    const Element* element_at(std::uint64_t index) const;
    // The same place counted in another kind; the end of the list translates to the
    // other length, anything past it to none.
    std::optional<std::uint64_t> translate_index(std::uint64_t index, ListIndexKind from, ListIndexKind to) const;
    // The item at `index` counted in `from` and the number of items before it counted
    // in `to`, found in one descent; none at or past the length.
    struct ItemAt {
        LeafIndex leaf;
        std::uint64_t before = 0;
    };
    std::optional<ItemAt> item_at(std::uint64_t index, ListIndexKind from, ListIndexKind to) const;
    // The position of the item in this leaf (a leaf outside the list is a fatal stop).
    std::uint64_t pos_of_elem(LeafIndex leaf, ListIndexKind kind) const;
    // The user position of the element holding this child container, or none (also
    // for an index entry that went stale).
    std::optional<std::uint64_t> child_index(const ContainerID& id) const;
    bool contains_child(const ContainerID& id) const { return child_index(id).has_value(); }
    // The visible elements' values in list order.
    MovableListValues values() const;
    VeskValue list_value() const;
    VeskValue get_value() const { return list_value(); }

    // --- local operations ---
    // Insert (values), Delete, Move and Set of one transaction op whose first atom has
    // `id`. Returns the child containers the op removed, in the order met. Another
    // content, or a move or set of an element the list does not hold, is a fatal stop
    // (the handlers only issue valid ones).
    std::vector<ContainerID> apply_local_op(const RawOpContent& content, IdFull id);

    // --- diffs from history ---
    // Whether the diff can be applied; changes nothing. Refusals are
    // DecodeDataCorruptionError: the diff names things no valid history produces.
    Result<void> check_diff(const MovableListInnerDelta& diff, DiffMode mode) const;
    // Checks the diff, registers every child container the event will name, then
    // applies it and returns what changed as a list event. A refusal leaves the state
    // as it was. Last writer wins (lamport, then peer) only in Import mode.
    Result<ListDelta> apply_diff_and_convert(const MovableListInnerDelta& diff, DocAccess& doc, DiffMode mode);
    // The whole list as insertions into an empty list.
    Result<ListDelta> to_diff(DocAccess& doc) const;

    // --- payload (value part, then peer table and four column groups) ---
    void write_snapshot(ByteVec& out) const;
    // Rebuilds a state from the list's value and the bytes after its value part. Every
    // decoded item is charged to `budget` when one is given.
    static Result<MovableListState> from_snapshot(ContainerIdx idx, const VeskValue& value, ByteSpan state_bytes,
                                                  compact::DecodeBudget* budget = nullptr);

    // --- internal steps (exposed for the payload reader and for tests) ---
    // A new dead item with `op_pos` items before it.
    LeafIndex insert_item_at(std::uint64_t op_pos, IdFull id);
    // Stores the value; returns the previous one (none for a new element, which gets a
    // placeholder position the caller sets next).
    std::optional<VeskValue> set_element_value(CompactIdLp elem, VeskValue value, IdLp value_id);
    PosChange set_element_pos(CompactIdLp elem, IdLp pos, bool remove_old_item);
    // (new, old) user positions of a move, both against the list before it.
    std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> move_indices(const PosChange& change) const;
    // Appends an item (with its element when visible) at the end; the reader's step.
    void push_decoded_item(IdFull id, std::optional<std::pair<CompactIdLp, Element>> element);

    const Tree& list() const noexcept { return list_; }
    const ElementTable& elements() const noexcept { return elements_; }
    const ItemIndex& item_index() const noexcept { return item_index_; }
    const Element* element(CompactIdLp id) const;
    std::optional<LeafIndex> leaf_of(IdLp item) const;

private:
    friend class MovableListValues;

    std::optional<LeafIndex> leaf_at(std::uint64_t index, ListIndexKind kind) const;
    // Inserts `item` with `op_pos` items before it and indexes its id.
    LeafIndex insert_item(std::uint64_t op_pos, ListItem item);
    void point_item(LeafIndex leaf, std::optional<CompactIdLp> elem);
    // Removes the items at op positions [start, end) in order; calls `gone(element id)`
    // for each visible one after its element left the table. Returns the visible count.
    template <class F>
    std::uint64_t remove_items(std::uint64_t start, std::uint64_t end, F&& gone);

    ContainerIdx idx_;
    Tree list_;
    ItemIndex item_index_;
    ElementTable elements_;
    ChildIndex child_index_;
};

// The visible values in list order, one copy at a time. Walks the tree in order and
// never enters a subtree without visible items.
class MovableListValues {
public:
    explicit MovableListValues(const MovableListState& state);

    std::optional<VeskValue> next();
    // Nodes and leaves the walk has entered so far.
    std::uint64_t visited() const noexcept { return visited_; }

private:
    const MovableListState* state_;
    std::vector<std::pair<Index, std::size_t>> stack_;  // node, next child
    std::uint64_t visited_ = 0;
};

std::string debug_string(const MovableListInnerDelta& d);

}  // namespace vesk
