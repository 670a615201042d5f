#pragma once
// Where the effect of every replayed operation atom lives in the tracker's rope: for
// an insertion the leaves holding its atoms, for a deletion the ids it removed, for a
// move the anchor's leaf and the element it removed. Per peer, fragments in counter
// order; a lookup is a binary search in the peer's list.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vesk/primitives/btree/btree.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

// Atoms [offset, offset + len) of an insertion live in `leaf`.
struct InsertEntry {
    LeafIndex leaf;
    std::uint32_t len = 0;
    friend bool operator==(const InsertEntry&, const InsertEntry&) = default;
};

struct InsertEntryLen {
    std::uint64_t len = 0;
    friend bool operator==(const InsertEntryLen&, const InsertEntryLen&) = default;
};

// The B-tree form of a large insert set: entries are cut but never combined.
struct InsertSetKind : BTreeKindDefaults<InsertEntry> {
    using Elem = InsertEntry;
    using Cache = InsertEntryLen;
    static constexpr bool kAdditive = true;
    static std::uint64_t rle_len(const Elem& e) { return e.len; }
    static Cache elem_cache(const Elem& e) { return Cache{e.len}; }
    static void cache_add(Cache& a, const Cache& b) { a.len += b.len; }
    static Cache cache_diff(const Cache& after, const Cache& before) { return Cache{after.len - before.len}; }
    static Elem split(Elem& e, std::uint64_t off) {
        Elem right{e.leaf, e.len - static_cast<std::uint32_t>(off)};
        e.len = static_cast<std::uint32_t>(off);
        return right;
    }
    static std::string debug(const Elem& e);
};

struct InsertSetLen {
    static std::uint64_t cache_len(const InsertEntryLen& c) { return c.len; }
    static std::uint64_t elem_len(const InsertEntry& e) { return e.len; }
};

// The leaves of one insertion's atoms, in atom order. Small form: an entry list with
// its first entry stored inline; it turns into a B-tree when an update meets 32 entries.
// Nearly every insertion keeps one entry, so the rest sits behind one pointer: the
// id map holds a set per fragment, and a lookup then reads fewer lines.
class InsertSet {
public:
    static constexpr std::size_t kLargeAt = 32;

    InsertSet(LeafIndex leaf, std::uint32_t len) : first_{leaf, len}, len_(len) {}
    InsertSet(InsertSet&&) noexcept = default;
    InsertSet& operator=(InsertSet&&) noexcept = default;

    std::uint32_t len() const noexcept { return len_; }
    bool is_small() const noexcept { return large() == nullptr; }
    // Entries of the small form, or of the large form in order.
    std::size_t entry_count() const;
    std::vector<InsertEntry> entries() const;
    const InsertEntry& last_small_entry() const noexcept {
        return more_ == nullptr || more_->rest.empty() ? first_ : more_->rest.back();
    }

    std::optional<LeafIndex> leaf_at(std::uint32_t offset) const;
    // Atoms [from, to) now live in `leaf`.
    void update(std::uint32_t from, std::uint32_t to, LeafIndex leaf);
    // Calls f(from, to, leaf) for each entry overlapping [from, to), clipped to it.
    template <class F>
    void for_each_in(std::uint32_t from, std::uint32_t to, F&& f) const;

    // The small form's last entry grows by `n` atoms (a one-atom insertion in its leaf).
    void extend_last(std::uint32_t n) noexcept;

private:
    using Tree = BTree<InsertSetKind>;
    // Entries after the first of the small form, or the large form.
    struct More {
        std::vector<InsertEntry> rest;
        std::unique_ptr<Tree> large;
    };
    void to_large();
    void update_small(std::uint32_t from, std::uint32_t to, LeafIndex leaf);
    void update_large(std::uint32_t from, std::uint32_t to, LeafIndex leaf);
    std::size_t small_count() const noexcept { return 1 + (more_ == nullptr ? 0 : more_->rest.size()); }
    const InsertEntry& small_at(std::size_t i) const noexcept { return i == 0 ? first_ : more_->rest[i - 1]; }
    Tree* large() const noexcept { return more_ == nullptr ? nullptr : more_->large.get(); }

    InsertEntry first_;
    std::uint32_t len_ = 0;
    std::unique_ptr<More> more_;
};

struct MoveCursor {
    LeafIndex leaf;  // the move anchor's span
    ID from;         // the element the move removed
    friend bool operator==(const MoveCursor&, const MoveCursor&) = default;
};

// What a run of operation atoms did.
struct IdCursor {
    std::variant<InsertSet, IdSpan, MoveCursor> value;

    static IdCursor insert(LeafIndex leaf, std::uint32_t len) { return IdCursor{InsertSet(leaf, len)}; }
    static IdCursor remove(IdSpan targets) { return IdCursor{targets}; }
    static IdCursor move(LeafIndex leaf, ID from) { return IdCursor{MoveCursor{leaf, from}}; }

    std::uint32_t len() const noexcept;
    bool is_insert() const noexcept { return value.index() == 0; }
    bool is_delete() const noexcept { return value.index() == 1; }
    bool is_move() const noexcept { return value.index() == 2; }
};

struct CursorFragment {
    Counter counter = 0;
    IdCursor cursor;
    std::uint32_t len() const noexcept { return cursor.len(); }
};
static_assert(sizeof(CursorFragment) <= 40, "a fragment stays small: a lookup reads several of them");

// One peer's fragments in counter order, held in chunks of fixed capacity: a long list
// grows without moving what it holds and without one large block, which the allocator
// would hand out as fresh pages to every computation that builds a tracker.
class FragmentList {
public:
    static constexpr std::size_t kChunkShift = 7;
    static constexpr std::size_t kChunk = std::size_t{1} << kChunkShift;  // 128

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    CursorFragment& operator[](std::size_t i) noexcept { return chunks_[i >> kChunkShift][i & (kChunk - 1)]; }
    const CursorFragment& operator[](std::size_t i) const noexcept {
        return chunks_[i >> kChunkShift][i & (kChunk - 1)];
    }
    CursorFragment& back() noexcept { return chunks_.back().back(); }
    void push_back(CursorFragment f);

    class const_iterator {
    public:
        const_iterator(const FragmentList* list, std::size_t i) : list_(list), i_(i) {}
        const CursorFragment& operator*() const noexcept { return (*list_)[i_]; }
        const CursorFragment* operator->() const noexcept { return &(*list_)[i_]; }
        const_iterator& operator++() noexcept {
            ++i_;
            return *this;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

    private:
        const FragmentList* list_;
        std::size_t i_;
    };
    const_iterator begin() const noexcept { return const_iterator(this, 0); }
    const_iterator end() const noexcept { return const_iterator(this, size_); }

private:
    std::vector<std::vector<CursorFragment>> chunks_;  // each reserved to kChunk
    std::size_t size_ = 0;
};

// Items of an id-range walk.
struct IterInsert {
    IdSpan id_span;  // forward
    LeafIndex leaf;
    friend bool operator==(const IterInsert&, const IterInsert&) = default;
};
struct IterDelete {
    IdSpan targets;
    friend bool operator==(const IterDelete&, const IterDelete&) = default;
};
struct IterMove {
    ID from;
    ID op;
    LeafIndex leaf;
    friend bool operator==(const IterMove&, const IterMove&) = default;
};
using IterCursor = std::variant<IterInsert, IterDelete, IterMove>;

class IdToCursor {
public:
    static constexpr std::uint32_t kMergeLimit = 255;
    static constexpr std::uint32_t kChunk = 256;

    // Records what op atoms from `id` on did; they follow the peer's last fragment.
    void push(ID id, IdCursor cursor);
    // Writes one fragment as it is (the tracker's placeholder).
    void push_unchecked(ID id, IdCursor cursor);
    // The leaf holding the atom inserted (or the anchor placed) by op atom `id`.
    std::optional<LeafIndex> leaf_of_insert(ID id) const;
    // The inserted atoms of the forward span `span` now live in `leaf`.
    void update_insert(const IdSpan& span, LeafIndex leaf);
    // Calls f(IterCursor) for what the atoms of `span` did, in counter order.
    template <class F>
    void for_each(const IdSpan& span, F&& f) const;
    std::vector<IterCursor> iter(const IdSpan& span) const;

    const FragmentList* fragments(PeerID peer) const;
    std::size_t fragment_count() const noexcept;

private:
    // Index of the last fragment whose counter ≤ c; none when c lies below the first.
    static std::optional<std::size_t> locate(const FragmentList& list, Counter c);

    std::unordered_map<PeerID, FragmentList> map_;
};

std::string debug_string(const IterCursor& c);

// --- templates ---

template <class F>
void InsertSet::for_each_in(std::uint32_t from, std::uint32_t to, F&& f) const {
    if (from >= to) return;
    const Tree* tree = large();
    if (tree == nullptr) {
        std::uint32_t at = 0;
        const std::size_t n = small_count();
        for (std::size_t i = 0; i < n && at < to; ++i) {
            const InsertEntry& e = small_at(i);
            std::uint32_t s = std::max(at, from);
            std::uint32_t t = std::min(at + e.len, to);
            if (s < t) f(s, t, e.leaf);
            at += e.len;
        }
        return;
    }
    auto [q, finder] = tree->query(LenFinder<InsertSetKind, InsertSetLen>(from));
    (void)finder;
    if (!q) return;
    std::optional<ChildRef> cur = ChildRef::to_leaf(q->cursor.leaf);
    std::uint32_t at = from - static_cast<std::uint32_t>(q->cursor.offset);
    while (cur && at < to) {
        const InsertEntry& e = tree->leaf(unwrap_leaf(*cur)).elem;
        std::uint32_t s = std::max(at, from);
        std::uint32_t t = std::min(at + e.len, to);
        if (s < t) f(s, t, e.leaf);
        at += e.len;
        cur = tree->next_node(*cur);
    }
}

template <class F>
void IdToCursor::for_each(const IdSpan& query, F&& f) const {
    IdSpan span = query;
    if (span.counter.end < span.counter.start) {
        span.counter = CounterRange{static_cast<Counter>(span.counter.end + 1), static_cast<Counter>(span.counter.start + 1)};
    }
    const std::int64_t start = span.counter.start;
    const std::int64_t end = span.counter.end;
    if (start >= end) return;
    auto it = map_.find(span.peer);
    if (it == map_.end()) return;
    const FragmentList& list = it->second;
    std::size_t i = locate(list, span.counter.start).value_or(0);
    for (; i < list.size() && list[i].counter < end; ++i) {
        const CursorFragment& frag = list[i];
        const std::int64_t fstart = frag.counter;
        const std::int64_t flen = frag.len();
        const std::int64_t from = std::max<std::int64_t>(start - fstart, 0);
        const std::int64_t to = std::min<std::int64_t>(flen, end - fstart);
        if (from >= to) continue;
        if (const auto* set = std::get_if<InsertSet>(&frag.cursor.value)) {
            set->for_each_in(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to),
                             [&](std::uint32_t s, std::uint32_t t, LeafIndex leaf) {
                                 f(IterCursor{IterInsert{
                                     IdSpan{span.peer, CounterRange{static_cast<Counter>(fstart + s),
                                                                    static_cast<Counter>(fstart + t)}},
                                     leaf}});
                             });
        } else if (const auto* targets = std::get_if<IdSpan>(&frag.cursor.value)) {
            IdSpan sub{targets->peer, counter_range_slice(targets->counter, static_cast<std::size_t>(from),
                                                          static_cast<std::size_t>(to))};
            f(IterCursor{IterDelete{sub}});
        } else {
            const auto& mv = std::get<MoveCursor>(frag.cursor.value);
            f(IterCursor{IterMove{mv.from, ID{span.peer, frag.counter}, mv.leaf}});
        }
    }
}

}  // namespace vesk
