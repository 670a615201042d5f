/*
 * Finds the tree leaf recorded for an inserted or moved id, through one list of fragments per peer
 * in counter order. push appends a fragment or grows the last one, update_insert points a range of
 * inserted ids at another leaf, and leaf_of_insert bisects the list and then looks inside the
 * fragment it found. An insert fragment keeps its own run-length list of leaves, in a small form
 * at first and in a tree once update finds too many entries. The bisection relies on ids being
 * added in rising counter order.
 */
#include "vesk/containers/tracker/id_to_cursor.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

std::string InsertSetKind::debug(const Elem& e) { return fmt::format("({}, {})", debug_string(e.leaf), e.len); }

// --- InsertSet ---

std::size_t InsertSet::entry_count() const {
    if (const Tree* t = large()) return t->leaf_count();
    return small_count();
}

std::vector<InsertEntry> InsertSet::entries() const {
    std::vector<InsertEntry> out;
    const Tree* tree = large();
    if (tree == nullptr) {
        // The small form is first_ followed by more_->rest, so a set with one entry needs no More
        // at all.
        out.push_back(first_);
        if (more_ != nullptr) out.insert(out.end(), more_->rest.begin(), more_->rest.end());
        return out;
    }
    auto it = tree->iter();
    while (const InsertEntry* e = it.next()) out.push_back(*e);
    return out;
}

std::optional<LeafIndex> InsertSet::leaf_at(std::uint32_t offset) const {
    if (offset >= len_) return std::nullopt;
    const Tree* tree = large();
    if (tree == nullptr) {
        std::uint32_t at = 0;
        for (std::size_t i = 0; i < small_count(); ++i) {
            const InsertEntry& e = small_at(i);
            at += e.len;
            // The test is strict, so a boundary belongs to the entry on its right: with lengths 3
            // and 2, offset 3 gives the second entry.
            if (at > offset) return e.leaf;
        }
        return std::nullopt;
    }
    auto [q, finder] = tree->query(LenFinder<InsertSetKind, InsertSetLen>(offset));
    (void)finder;
    if (!q) return std::nullopt;
    return tree->leaf(q->cursor.leaf).elem.leaf;
}

// Works on the small form only, so callers must check is_small() first. The leaf stays the same,
// and len_ grows along with the entry to remain the sum of all entry lengths.
void InsertSet::extend_last(std::uint32_t n) noexcept {
    if (more_ == nullptr || more_->rest.empty()) {
        first_.len += n;
    } else {
        more_->rest.back().len += n;
    }
    len_ += n;
}

void InsertSet::update(std::uint32_t from, std::uint32_t to, LeafIndex leaf) {
    VESK_CHECK(from <= to, "assertion failed: from <= to");
    VESK_CHECK(to <= len_, "assertion failed: to <= self.rle_len()");
    if (from == to) return;
    // The switch comes before the edit, so update_small always starts below kLargeAt entries and
    // its fixed array can't overflow. Nothing in update turns a tree back into the small form.
    if (large() == nullptr && small_count() >= kLargeAt) to_large();
    if (large() == nullptr) {
        update_small(from, to, leaf);
    } else {
        update_large(from, to, leaf);
    }
}

// Rebuilds the list with from..to replaced by one entry. One entry A of length 10 updated with (3,
// 5, B) becomes A 3, B 2, A 5. The total length doesn't change, so len_ is left alone. Neighbours
// with the same leaf are not joined.
void InsertSet::update_small(std::uint32_t from, std::uint32_t to, LeafIndex leaf) {
    // Fewer than 32 entries before, at most two more after: no allocation.
    ArrayVec<InsertEntry, kLargeAt + 2> out;
    std::uint32_t at = 0;
    bool placed = false;
    for (std::size_t i = 0; i < small_count(); ++i) {
        const InsertEntry& e = small_at(i);
        const std::uint32_t s = at;
        const std::uint32_t t = at + e.len;
        at = t;
        if (t <= from) {
            out.push_back(e);
            continue;
        }
        if (s < from) out.push_back(InsertEntry{e.leaf, from - s});
        // Several old entries may overlap the range, but the new one goes in just once, at the
        // first of them.
        if (!placed) {
            out.push_back(InsertEntry{leaf, to - from});
            placed = true;
        }
        // For an entry wholly behind the range, s is at least to, so it is kept at full length.
        if (t > to) out.push_back(InsertEntry{e.leaf, t - std::max(s, to)});
    }
    VESK_CHECK(!out.empty(), "insert set left without entries");
    // The loop reads the old entries by reference, so they are overwritten only now that the
    // result is complete.
    first_ = out.front();
    if (out.size() == 1) {
        more_.reset();
        return;
    }
    if (more_ == nullptr) more_ = std::make_unique<More>();
    more_->rest.assign(out.begin() + 1, out.end());
}

void InsertSet::to_large() {
    // The entries must be copied out before large is set, because entries() reads the tree as soon
    // as there is one.
    std::vector<InsertEntry> all = entries();
    auto built = std::make_unique<Tree>();
    built->build_from_elements(std::move(all));
    if (more_ == nullptr) more_ = std::make_unique<More>();
    more_->large = std::move(built);
    more_->rest.clear();
    more_->rest.shrink_to_fit();
}

void InsertSet::update_large(std::uint32_t from, std::uint32_t to, LeafIndex leaf) {
    Tree* tree = large();
    // Cuts at `off` and gives the leaf that then begins there. A later cut keeps that
    // leaf: a split leaves the left part in place.
    auto cut = [&](std::uint32_t off) -> std::optional<LeafIndex> {
        // An offset on a boundary needs no split. Otherwise the leaf is split and the right part
        // is the one that begins at off.
        auto [q, finder] = tree->query(LenFinder<InsertSetKind, InsertSetLen>(off));
        (void)finder;
        VESK_CHECK(q.has_value(), "insert set lookup failed");
        if (q->cursor.offset == 0) return q->cursor.leaf;
        const InsertionPoint at = tree->split_at_cursor(q->cursor);
        if (!at.next.has_value()) return std::nullopt;
        return at.next->leaf;
    };
    const std::optional<LeafIndex> first = cut(from);
    // At len_ there is no leaf to cut, as the range already ends with the last one.
    if (to < len_) cut(to);
    VESK_CHECK(first.has_value(), "insert set cut failed");
    std::optional<ChildRef> cur = ChildRef::to_leaf(*first);
    std::uint32_t at = from;
    // Both ends are now leaf boundaries, so whole leaves can be re-pointed. With one leaf of
    // length 10 and the range 3..5, the cuts give 3, 2 and 5, and just the middle one changes.
    while (cur && at < to) {
        InsertEntry& e = tree->leaf(unwrap_leaf(*cur)).elem;
        e.leaf = leaf;
        at += e.len;
        cur = tree->next_node(*cur);
    }
}

// --- IdCursor ---

std::uint32_t IdCursor::len() const noexcept {
    switch (value.index()) {
        case 0: return std::get<InsertSet>(value).len();
        case 1: return std::get<IdSpan>(value).atom_len();
        default: return 1;
    }
}

namespace {

bool can_merge_cursors(const IdCursor& l, const IdCursor& n) {
    if (const auto* a = std::get_if<InsertSet>(&l.value)) {
        const auto* b = std::get_if<InsertSet>(&n.value);
        // Only a single id that lands in the same leaf as the last entry is absorbed. Both sets
        // must be small, since last_small_entry() reads the small form.
        return b != nullptr && a->is_small() && b->is_small() && b->len() == 1 &&
               b->last_small_entry().leaf == a->last_small_entry().leaf;
    }
    if (const auto* a = std::get_if<IdSpan>(&l.value)) {
        const auto* b = std::get_if<IdSpan>(&n.value);
        return b != nullptr && id_span_is_mergeable(*a, *b);
    }
    return false;
}

// Requires can_merge_cursors to have returned true: a mismatched pair would make std::get throw.
void merge_cursors(IdCursor& l, const IdCursor& n) {
    if (auto* a = std::get_if<InsertSet>(&l.value)) {
        a->extend_last(std::get<InsertSet>(n.value).last_small_entry().len);
    } else {
        id_span_merge(std::get<IdSpan>(l.value), std::get<IdSpan>(n.value));
    }
}

}  // namespace

// --- FragmentList ---

void FragmentList::push_back(CursorFragment f) {
    // The mask is zero at size 0 and whenever the last chunk is full, which needs kChunk to be a
    // power of two. Reserving up front keeps a chunk from reallocating while it fills.
    if ((size_ & (kChunk - 1)) == 0) {
        chunks_.emplace_back();
        chunks_.back().reserve(kChunk);
    }
    chunks_.back().push_back(std::move(f));
    ++size_;
}

// --- IdToCursor ---

std::optional<std::size_t> IdToCursor::locate(const FragmentList& list, Counter c) {
    // The first fragment whose counter is above c, by bisection over the indices.
    std::size_t lo = 0;
    std::size_t hi = list.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (c < list[mid].counter) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    // With counters 0, 5 and 9, looking up 7 ends at lo = 2 and gives index 1. The result says
    // nothing about whether c lies within that fragment's length, so callers check that.
    if (lo == 0) return std::nullopt;
    return lo - 1;
}

// Skips the order check, merging and splitting that push does. The caller must keep the peer's
// counters rising, or locate will bisect wrongly.
void IdToCursor::push_unchecked(ID id, IdCursor cursor) {
    map_[id.peer].push_back(CursorFragment{id.counter, std::move(cursor)});
}

void IdToCursor::push(ID id, IdCursor cursor) {
    FragmentList& list = map_[id.peer];
    const std::uint32_t n = cursor.len();
    if (!list.empty()) {
        CursorFragment& last = list.back();
        const std::int64_t last_end = static_cast<std::int64_t>(last.counter) + last.len();
        // Gaps between fragments are allowed, overlaps are not.
        VESK_CHECK(last_end <= id.counter, "assertion failed: a new fragment follows the peer's last fragment");
        // Merging needs the ids to touch, and the limit bounds how long a fragment can grow this
        // way.
        if (last_end == id.counter && can_merge_cursors(last.cursor, cursor) && last.len() + n <= kMergeLimit) {
            merge_cursors(last.cursor, cursor);
            return;
        }
    }
    if (auto* set = std::get_if<InsertSet>(&cursor.value); set != nullptr && set->is_small() && n > kChunk) {
        // The pieces are rebuilt from one leaf, so a set with several leaves would lose the others
        // here.
        VESK_CHECK(set->entry_count() == 1, "assertion failed: set.set.len() == 1");
        const LeafIndex leaf = set->last_small_entry().leaf;
        // A length of 2 * kChunk + 5 gives two full fragments and one of 5.
        for (std::uint32_t done = 0; done < n; done += kChunk) {
            list.push_back(CursorFragment{static_cast<Counter>(static_cast<std::int64_t>(id.counter) + done),
                                          IdCursor::insert(leaf, std::min(kChunk, n - done))});
        }
        return;
    }
    list.push_back(CursorFragment{id.counter, std::move(cursor)});
}

std::optional<LeafIndex> IdToCursor::leaf_of_insert(ID id) const {
    auto it = map_.find(id.peer);
    if (it == map_.end()) return std::nullopt;
    const auto& list = it->second;
    auto i = locate(list, id.counter);
    VESK_CHECK(i.has_value(), "assertion failed: id lies below the peer's first fragment");
    const CursorFragment& f = list[*i];
    const std::int64_t o = static_cast<std::int64_t>(id.counter) - f.counter;
    // The id lies in a gap or past the peer's last fragment.
    if (o >= f.len()) return std::nullopt;
    if (const auto* set = std::get_if<InsertSet>(&f.cursor.value)) return set->leaf_at(static_cast<std::uint32_t>(o));
    if (const auto* mv = std::get_if<MoveCursor>(&f.cursor.value)) {
        if (o != 0) return std::nullopt;
        return mv->leaf;
    }
    fatal("assertion failed: leaf_of_insert on a deletion's id");
}

// Every id in the span must already be covered by insert fragments without gaps. An empty span
// returns before any lookup.
void IdToCursor::update_insert(const IdSpan& span, LeafIndex leaf) {
    const std::int64_t end = span.counter.end;
    std::int64_t u = span.counter.start;
    if (u >= end) return;
    auto it = map_.find(span.peer);
    VESK_CHECK(it != map_.end(), "assertion failed: update_insert over ids without fragments");
    auto& list = it->second;
    auto i = locate(list, span.counter.start);
    VESK_CHECK(i.has_value(), "assertion failed: id lies below the peer's first fragment");
    for (std::size_t k = *i; k < list.size() && u < end; ++k) {
        CursorFragment& f = list[k];
        const std::int64_t from = u - f.counter;
        // For fragments 0..10 and 10..20 and the span 8..13, the first is updated over 8..10 and
        // the second over 0..3, both relative to their own start.
        const std::int64_t to = std::min<std::int64_t>(f.len(), end - f.counter);
        VESK_CHECK(from <= to, "assertion failed: from <= to");
        VESK_CHECK(to <= f.len(), "assertion failed: to <= self.rle_len()");
        if (f.cursor.is_move()) fatal("internal error: entered unreachable code: update_insert on Move");
        VESK_CHECK(f.cursor.is_insert(), "assertion failed: update_insert on a deletion");
        std::get<InsertSet>(f.cursor.value)
            .update(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to), leaf);
        u = f.counter + to;
    }
    // Fails when the peer's fragments run out before the span does.
    VESK_CHECK(u == end, "assertion failed: update_insert covered the whole span");
}

std::vector<IterCursor> IdToCursor::iter(const IdSpan& span) const {
    std::vector<IterCursor> out;
    for_each(span, [&](const IterCursor& c) { out.push_back(c); });
    return out;
}

// Gives nullptr for a peer without a list, and otherwise a pointer into the map, not a copy.
const FragmentList* IdToCursor::fragments(PeerID peer) const {
    auto it = map_.find(peer);
    return it == map_.end() ? nullptr : &it->second;
}

std::size_t IdToCursor::fragment_count() const noexcept {
    std::size_t n = 0;
    for (const auto& [peer, list] : map_) n += list.size();
    return n;
}

std::string debug_string(const IterCursor& c) {
    if (const auto* i = std::get_if<IterInsert>(&c)) {
        return fmt::format("Insert {{ id_span: {}, leaf: {} }}", debug_string(i->id_span), debug_string(i->leaf));
    }
    if (const auto* d = std::get_if<IterDelete>(&c)) return fmt::format("Delete({})", debug_string(d->targets));
    // Anything that is neither an insert nor a delete is read as a move.
    const auto& m = std::get<IterMove>(c);
    return fmt::format("Move {{ from: {}, op: {}, leaf: {} }}", debug_string(m.from), debug_string(m.op),
                       debug_string(m.leaf));
}

}  // namespace vesk
