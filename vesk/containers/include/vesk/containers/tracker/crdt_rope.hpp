#pragma once
// The sequence tracker's rope: every span ever inserted, in the one order all replicas
// agree on, stored in the generic B-tree with the count of visible atoms and of spans
// touched by the current diff cached per node. Positions given to the rope count
// visible (activated) atoms only.
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vesk/containers/tracker/fugue_span.hpp"
#include "vesk/containers/tracker/id_to_cursor.hpp"
#include "vesk/primitives/btree/btree.hpp"

namespace vesk {

// Packed to 4-byte alignment: a node's child entries stay 32 bytes, as many per cache
// line as with two fields.
struct __attribute__((packed, aligned(4))) RopeCache {
    std::uint64_t len = 0;           // activated atoms below
    std::uint32_t changed_num = 0;   // spans below with a diff status
    std::uint32_t settled_num = 0;   // spans below that are not future
    std::uint32_t rootless_num = 0;  // spans below without a left origin
    friend bool operator==(const RopeCache&, const RopeCache&) = default;
};
static_assert(sizeof(RopeCache) == 20);

struct FugueSpanKind {
    using Elem = FugueSpan;
    using Cache = RopeCache;
    static constexpr bool kAdditive = true;
    // Wider than the default: every insertion descends from the root to place itself,
    // and on a large rope each level is a wait on memory; fewer levels wait less.
    static constexpr std::size_t kNodeCapacity = 24;
    static std::uint64_t rle_len(const Elem& e) { return e.len(); }
    static Cache elem_cache(const Elem& e) {
        return Cache{e.is_activated() ? e.len() : 0u, e.diff_status.has_value() ? 1u : 0u, e.status.future ? 0u : 1u,
                     e.origin_left.has_value() ? 0u : 1u};
    }
    // Differences travel as wrapped unsigned values; the sums they reach are exact.
    static void cache_add(Cache& a, const Cache& b) {
        a.len += b.len;
        a.changed_num += b.changed_num;
        a.settled_num += b.settled_num;
        a.rootless_num += b.rootless_num;
    }
    static Cache cache_diff(const Cache& after, const Cache& before) {
        return Cache{after.len - before.len, after.changed_num - before.changed_num,
                     after.settled_num - before.settled_num, after.rootless_num - before.rootless_num};
    }
    static Elem split(Elem& e, std::uint64_t off) { return e.split(static_cast<std::uint32_t>(off)); }
    static bool can_merge(const Elem& l, const Elem& r) { return l.can_merge(r); }
    static void merge(Elem& l, Elem&& r) { l.merge(r); }
    static void merge_front(Elem& r, Elem&& l) {
        l.merge(r);
        r = std::move(l);
    }
    static bool absorb_at(Elem&, std::uint64_t, Elem&) { return false; }
    static std::string debug(const Elem& e) { return debug_string(e); }
};

// Which status a batch of changes writes: the span's own, its diff status (copied from
// its own on first touch), or its own after keeping the old one as the diff status on
// first touch (walking back from a diff's target to its source in one pass).
enum class StatusTarget : std::uint8_t { Own, Diff, OwnKeepingOld };

// One change of visibility for the atoms `id_span` (forward) of the span in `leaf`.
struct StatusChange {
    LeafIndex leaf;
    IdSpan id_span;
    std::optional<bool> future_to;
    std::int32_t delete_times_change = 0;
    friend bool operator==(const StatusChange&, const StatusChange&) = default;
};

// The atoms `ids` (forward) now live in `leaf`: what the id map must learn after a
// rope operation cut, merged or moved spans.
struct Relocation {
    IdSpan ids;
    LeafIndex leaf;
};

class CrdtRope {
public:
    using Tree = BTree<FugueSpanKind>;

    struct InsertResult {
        LeafIndex leaf;                  // holds the new span
        std::vector<Relocation> moved;   // split-off parts of the span that was cut
    };

    CrdtRope() = default;
    // The tree's pages come from `pool` and go back to it.
    explicit CrdtRope(std::shared_ptr<PagePool> pool) : tree_(std::move(pool)) {}

    // The number of activated atoms.
    std::uint64_t len() const noexcept { return tree_.tree_cache().len; }
    bool empty() const { return tree_.empty(); }
    const Tree& tree() const noexcept { return tree_; }
    const FugueSpan& span(LeafIndex l) const { return tree_.leaf(l).elem; }

    LeafIndex push_back(FugueSpan span);
    // Finds the origins of `span` at active position `pos`, orders it among concurrent
    // insertions there and places it. `ids` resolves right origins to leaves.
    InsertResult insert(std::uint64_t pos, FugueSpan span, const IdToCursor& ids);
    // Marks `len` activated atoms from `pos` deleted; `deleted` receives each span as
    // it was before (forward ids, in deletion order). A reverse deletion goes atom by
    // atom from the last. Spans without a real id take theirs from `target_start` on.
    void remove(ID target_start, std::uint64_t pos, std::uint64_t len, bool reverse, std::vector<FugueSpan>& deleted,
                std::vector<Relocation>& moved);
    // Applies a batch of status changes to the statuses `where` names. Spans are cut
    // where a change covers only part of one. `updates` is reordered. The batch also
    // finishes the changes made by change_whole since the last batch.
    void update_statuses(std::vector<StatusChange>& updates, StatusTarget where, std::vector<Relocation>& moved);
    // Makes `u` at once when it covers its span whole (the caches above are brought up
    // to date by the next update_statuses, which must follow before any other rope
    // call); false, changing nothing, when it covers only part of the span. A walk of a
    // long range thus needs no list of the changes that leave spans whole.
    bool change_whole(const StatusChange& u, StatusTarget where);
    // Forgets every diff status (only the subtrees that hold one are visited).
    void clear_diff_status();

    std::strong_ordering leaf_order(const std::optional<LeafIndex>& a, const std::optional<LeafIndex>& b) const {
        return tree_.leaf_order(a, b);
    }
    std::vector<FugueSpan> spans() const;
    std::vector<LeafIndex> leaves() const;
    // The B-tree's checks (exact caches included) and non-empty spans.
    void check_invariants() const;

private:
    // Active position: the first child whose visible length is not smaller than the
    // rest, so a boundary lands at the end of the earlier visible span.
    BTreeCursor query_insert_pos(std::uint64_t pos) const;
    // The activated atom at `pos`.
    BTreeCursor query_atom(std::uint64_t pos) const;
    FugueSpan& span_mut(LeafIndex l) { return tree_.leaf(l).elem; }
    void refresh(LeafIndex l) { tree_.update_cache(ChildRef::to_leaf(l), true, std::nullopt); }
    // Brings the caches above every leaf of `leaves` and above every node of `parents`
    // (bottom nodes whose entries are already exact) up to date at once, each node
    // recomputed once from its children (leaves changed in place, none moved).
    void refresh_all(const std::vector<LeafIndex>& leaves, const std::vector<Index>& parents);
    std::optional<LeafIndex> next_leaf(LeafIndex l) const;
    std::optional<LeafIndex> prev_leaf(LeafIndex l) const;
    // The first leaf after `l` whose subtree cache passes `has` (a count above zero),
    // found through the caches.
    template <class Has>
    std::optional<LeafIndex> next_leaf_where(LeafIndex l, Has has) const;
    // Places `span` right after leaf `after` (merging into `after` or the next span when
    // they continue each other); returns the leaf that holds it.
    LeafIndex place_after(LeafIndex after, FugueSpan span, std::vector<Relocation>& moved);
    void delete_within(LeafIndex l, std::uint32_t offset, std::uint32_t len, ID target, std::vector<FugueSpan>& deleted,
                       std::vector<Relocation>& moved);

    Tree tree_;
    // Reused by every batch of status changes.
    std::vector<LeafIndex> changed_leaves_;
    std::vector<Index> changed_parents_;  // of spans change_whole changed, entries set
    std::vector<Index> changed_nodes_;
    std::vector<std::uint32_t> node_marks_;  // by node slot: the pass that last took it
    std::uint32_t mark_ = 0;
    std::vector<std::pair<std::size_t, std::size_t>> cut_groups_;
};

}  // namespace vesk
