/*
 * Finds places in a B-tree of text chunks and style anchors by bytes, Unicode scalars, UTF-16
 * units, event or entity positions, and gathers text or id ranges from there. A query descends
 * with KindFinder, which sums entity and event lengths on the way, so one descent answers in both.
 * Range reads find a start and an end cursor, then walk from leaf to leaf. The non-const
 * text_pieces remembers the leaf it started in, which later reads can try before descending, and
 * style_map_mut drops that memory. StyledChunkIter walks chunks and style runs side by side by
 * entity position.
 */
#include "vesk/containers/richtext/chunk_tree.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "ve_core/source_location.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

inline std::uint64_t component(const PosCache& c, PositionKind kind) noexcept {
    // Goes through an unsigned 32-bit value so that it widens to 64 bits without sign extension.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(c.get(kind)));
}

// The length a position of `kind` counts (PosCache::get's choice, made once).
std::int32_t PosCache::*length_field(PositionKind kind) noexcept {
    switch (kind) {
        case PositionKind::Bytes: return &PosCache::bytes;
        case PositionKind::Utf16: return &PosCache::utf16_len;
        case PositionKind::Entity: return &PosCache::entity_len;
        // Event positions share the scalar count with Unicode.
        default: return &PosCache::unicode_len;
    }
}

// One descent by a position of any kind that also sums the entity and event lengths
// of everything passed.
struct KindFinder {
    // Must stay declared before field, whose initializer reads it; members are initialized in
    // declaration order.
    PositionKind kind;
    std::uint64_t remaining;
    std::uint64_t event = 0;
    std::uint64_t entity = 0;
    std::int32_t PosCache::*field = length_field(kind);

    template <class Children>
    std::pair<std::size_t, bool> choose(const Children& children, bool) {
        const std::size_t last = children.size() - 1;
        for (std::size_t i = 0; i < children.size(); ++i) {
            const PosCache& c = children[i].cache;
            const std::uint64_t len = static_cast<std::uint32_t>(c.*field);
            // The strict comparison sends a position on a boundary to the next child and passes
            // children of zero width. With lengths 3, 0, 5 and 3 remaining, the third child is
            // chosen with 0 remaining.
            if (len > remaining) return {i, true};
            // A position at or past the end stops in the last child. Its length is not subtracted
            // or summed, so confirm can still place the position at its end.
            if (i == last) return {i, false};
            remaining -= len;
            event += static_cast<std::uint32_t>(c.unicode_len);
            entity += static_cast<std::uint32_t>(c.entity_len);
        }
        return {last, false};
    }

    // The remainder as an offset inside the element: scalars in a text chunk (a Bytes or
    // Utf16 offset inside a scalar falls to its start), 0 or 1 on an anchor.
    std::pair<std::uint64_t, bool> confirm(const RichtextElement& e) const {
        const std::uint64_t len = e.len_in(kind);
        const bool inside = remaining < len;
        const TextChunk* t = e.text();
        if (t == nullptr) {
            if (kind == PositionKind::Entity) return {std::min<std::uint64_t>(remaining, 1), inside};
            // With no width in this kind, an anchor is reached only when the position lies past
            // everything, so the offset puts the cursor behind it.
            return {1, false};
        }
        const auto ulen = static_cast<std::uint32_t>(t->unicode_len);
        // At or past the end, the offset is the whole chunk and the position counts as not found.
        if (!inside) return {ulen, false};
        const auto r = static_cast<std::uint32_t>(remaining);
        switch (kind) {
            case PositionKind::Bytes: return {t->scalars_in_bytes(r), true};
            case PositionKind::Utf16: return {t->scalars_in_utf16(r), true};
            default: return {r, true};
        }
    }
};

std::string position_info(ve_core::SourceLocation where = ve_core::SourceLocation::current()) {
    return fmt::format("Position: {}:{}", where.file, where.line);
}

}  // namespace

RichtextChunkTree RichtextChunkTree::from_elements(std::vector<RichtextElement> elements) {
    RichtextChunkTree t;
    if (!elements.empty()) t.tree_.build_from_elements(std::move(elements));
    return t;
}


// Gives nothing for an empty tree. With "abc", an anchor and "defg", scalar 5 passes 3 scalars and
// 4 entities and stops at offset 2 of "defg": entity index 6, event index 5.
std::optional<ChunkQuery> RichtextChunkTree::query(std::uint64_t pos, PositionKind kind) const {
    if (tree_.empty()) return std::nullopt;
    ++descents_;
    auto [q, f] = tree_.query(KindFinder{kind, pos});
    if (!q) return std::nullopt;
    const RichtextElement* e = tree_.get_elem(q->cursor.leaf);
    const auto off = static_cast<std::uint32_t>(q->cursor.offset);
    ChunkQuery out;
    out.cursor = RichtextCursor{q->cursor.leaf, off};
    out.entity_index = f.entity + off;
    // An offset of 1 behind an anchor is one entity but no event, so only text adds it.
    out.event_index = f.event + (e->is_text() ? off : 0);
    out.found = q->found;
    return out;
}

const RichtextElement* RichtextChunkTree::cached_hit_styled(std::uint64_t pos, PositionKind kind,
                                                           ChunkQuery& out) const {
    // The cache must be filled before this is called; it is dereferenced without a test.
    const CursorCache& c = *cursor_cache_;
    std::optional<std::uint64_t> entity = c.start(PositionKind::Entity);
    std::optional<std::uint64_t> scalar = c.start(PositionKind::Unicode);
    // Either start will do, since Unicode and Event both count scalars.
    if (!scalar) scalar = c.start(PositionKind::Event);
    if (!entity || !scalar) return nullptr;
    // Inside a non-empty text element: a descent passes everything before it (anchors
    // have no width in scalars) and stops in it.
    const RichtextElement* e = tree_.get_elem(c.leaf);
    if (e == nullptr || !e->is_text()) return nullptr;
    // Every kind but Entity is compared with the scalar start, so a Bytes or Utf16 position must
    // not be passed in.
    const std::uint64_t start = kind == PositionKind::Entity ? *entity : *scalar;
    // The first test keeps the unsigned subtraction from wrapping. The end of the chunk is a miss,
    // because a descent would move on to later content there; an empty chunk always misses.
    if (pos < start || pos - start >= e->entity_len()) return nullptr;
    const std::uint64_t off = pos - start;
    out.cursor = RichtextCursor{c.leaf, static_cast<std::uint32_t>(off)};
    out.entity_index = *entity + off;
    out.event_index = *scalar + off;
    out.found = true;
    return e;
}

// The reverse of query: the first function measures whole subtrees or elements from their caches,
// the second the part of the cursor's own element before the offset.
std::uint64_t RichtextChunkTree::cursor_index(RichtextCursor cursor, PositionKind kind) const {
    return tree_.cursor_index(
        BTreeCursor{cursor.leaf, cursor.offset}, [kind](const PosCache& c) { return component(c, kind); },
        [kind](const RichtextElement& e, std::uint64_t off) {
            return kind_len_of_prefix(e, static_cast<std::uint32_t>(off), kind);
        });
}

std::uint64_t RichtextChunkTree::to_event_index(std::uint64_t pos, PositionKind kind) const {
    // An Event position comes back as it is, without a bounds test. For the other kinds an empty
    // tree gives 0.
    if (kind == PositionKind::Event) return pos;
    auto q = query(pos, kind);
    return q ? q->event_index : 0;
}

std::optional<LeafIndex> RichtextChunkTree::next_leaf(LeafIndex l) const {
    auto n = tree_.next_node(ChildRef::to_leaf(l));
    if (!n) return std::nullopt;
    return unwrap_leaf(*n);
}

std::optional<LeafIndex> RichtextChunkTree::prev_leaf(LeafIndex l) const {
    auto p = tree_.prev_node(ChildRef::to_leaf(l));
    if (!p) return std::nullopt;
    return unwrap_leaf(*p);
}

std::optional<ChunkQuery> RichtextChunkTree::last_scalar_end(std::uint64_t end, PositionKind kind) const {
    // The cursor just after the scalar holding position end − 1: a range walk stops in
    // the leaf of its last scalar, not after whatever empty chunks and anchors follow.
    auto q = query(end - 1, kind);
    if (!q) return q;
    const RichtextElement* el = tree_.get_elem(q->cursor.leaf);
    if (el->is_text() && q->found) {
        // The query stopped at the start of the last scalar. One step moves behind it, and the
        // three positions must move together.
        q->cursor.offset += 1;
        q->entity_index += 1;
        q->event_index += 1;
        // An end inside a scalar falls to that scalar's start, as a plain query does.
        if ((kind == PositionKind::Bytes || kind == PositionKind::Utf16) && cursor_index(q->cursor, kind) != end) {
            // In "aé", byte end 2 first steps behind "é", which is byte 3. As 3 is not 2, the
            // plain query decides and gives the start of "é".
            return query(end, kind);
        }
    }
    return q;
}

// Leaves the cursor cache as it is; the overload below reuses the caller's list and also updates
// the cache.
std::vector<TextPiece> RichtextChunkTree::text_pieces(std::uint64_t pos, std::uint64_t n, PositionKind kind) const {
    std::vector<TextPiece> out;
    fill_text_pieces(pos, n, kind, out);
    return out;
}

void RichtextChunkTree::text_pieces(std::uint64_t pos, std::uint64_t n, PositionKind kind, TextPieceList& out) {
    out.clear();
    const std::optional<ChunkQuery> s = fill_text_pieces(pos, n, kind, out);
    // No start query means there is nothing new to remember, for instance after an answer from the
    // cached leaf.
    if (!s) return;
    // Taking off the offset gives the start of the leaf: entity index 6 at offset 2 means the leaf
    // starts at entity 4.
    const std::uint64_t entity = s->entity_index - s->cursor.offset;
    const std::uint64_t scalar = s->event_index - s->cursor.offset;
    if (cursor_cache_ && cursor_cache_->leaf == s->cursor.leaf) {
        // The same leaf keeps what is known of its neighbours and place.
        cursor_cache_->set_start(PositionKind::Entity, entity);
        cursor_cache_->set_start(PositionKind::Unicode, scalar);
        cursor_cache_->set_start(PositionKind::Event, scalar);
    } else {
        cache_text_leaf(s->cursor.leaf, entity, scalar);
    }
}

namespace {

// The scalars [from, to) of a chunk starting at entity position `entity`.
TextPiece piece_of(const TextChunk& t, std::uint32_t from, std::uint32_t to, std::uint64_t entity) {
    // Added in 64 bits, since the sum may exceed Counter, and then held at Counter's maximum.
    const std::int64_t c = std::int64_t{t.id.counter} + from;
    const auto counter = static_cast<Counter>(std::min<std::int64_t>(c, std::numeric_limits<Counter>::max()));
    return TextPiece{ID{t.id.peer, counter}, entity, entity + (to - from), to - from};
}

}  // namespace

template <class Out>
std::optional<ChunkQuery> RichtextChunkTree::fill_text_pieces(std::uint64_t pos, std::uint64_t n, PositionKind kind,
                                                              Out& out) const {
    // An empty or overlong range adds nothing to out. The return value is not a success flag: it
    // is the start query, given only when a fresh descent by Unicode, Event or Entity landed
    // inside text.
    if (n == 0 || pos + n > len(kind)) return std::nullopt;
    std::optional<ChunkQuery> s{std::in_place};
    const RichtextElement* first = cached_hit(pos, kind, *s);
    std::optional<ChunkQuery> descended;
    if (first != nullptr) {
        // A range inside the cached text leaf is one piece.
        const TextChunk* t = first->text();
        // The scalars that remain behind the offset must cover the range; a longer one goes on to
        // the general walk with this start.
        if (t != nullptr && s->cursor.offset + n <= static_cast<std::uint32_t>(t->unicode_len)) {
            const std::uint32_t from = s->cursor.offset;
            out.push_back(piece_of(*t, from, from + static_cast<std::uint32_t>(n), s->entity_index));
            return std::nullopt;
        }
    } else {
        // Only a miss can find the tree empty: a hit needs a leaf.
        if (tree_.empty()) return std::nullopt;
        s = query(pos, kind);
        first = tree_.get_elem(s->cursor.leaf);
        // Bytes and Utf16 starts are not handed back, nor is a start on an anchor.
        if (s->found && kind != PositionKind::Bytes && kind != PositionKind::Utf16 && first->is_text()) descended = s;
    }
    std::optional<ChunkQuery> e;
    // Bytes and Utf16 are left out because n would not be a number of scalars and could not be
    // added to the offset.
    if (s->found && kind != PositionKind::Bytes && kind != PositionKind::Utf16 && first->is_text() &&
        s->cursor.offset + n <= first->entity_len()) {
        // The range ends inside the element it starts in: its end needs no second descent.
        e = *s;
        // Only the cursor is moved on, as the walk below reads nothing else from e.
        e->cursor.offset += static_cast<std::uint32_t>(n);
    } else {
        e = last_scalar_end(pos + n, kind);
    }
    // Running entity position of the next part of the walk. It already includes the offset in the
    // first leaf.
    std::uint64_t entity = s->entity_index;
    std::optional<LeafIndex> cur = s->cursor.leaf;
    while (cur) {
        const RichtextElement* el = tree_.get_elem(*cur);
        // The first leaf starts at the cursor's offset and the last one ends at it; leaves between
        // them are taken whole.
        std::uint32_t from = *cur == s->cursor.leaf ? s->cursor.offset : 0;
        std::uint32_t to = *cur == e->cursor.leaf ? e->cursor.offset : el->entity_len();
        if (from < to) {
            if (const TextChunk* t = el->text()) {
                TextPiece p = piece_of(*t, from, to, entity);
                if (!out.empty()) {
                    TextPiece& last = out.back();
                    // Pieces join when they touch in entity positions, share a peer and have
                    // consecutive counters: counter 10 with length 4 joins a piece starting at 14.
                    // An anchor between them leaves a gap in entity positions, so they stay apart.
                    if (last.entity_end == p.entity_start && last.id_start.peer == p.id_start.peer &&
                        std::int64_t{last.id_start.counter} + static_cast<std::int64_t>(last.event_len) ==
                            std::int64_t{p.id_start.counter}) {
                        last.entity_end = p.entity_end;
                        last.event_len += p.event_len;
                        entity += to - from;
                        // The stop test and the step are repeated here because continue skips
                        // those at the end of the loop.
                        if (*cur == e->cursor.leaf) break;
                        cur = next_leaf(*cur);
                        continue;
                    }
                }
                out.push_back(p);
            }
            // Anchors add no piece but still move the entity position on by their width.
            entity += to - from;
        }
        if (*cur == e->cursor.leaf) break;
        cur = next_leaf(*cur);
    }
    return descended;
}

Result<std::string> RichtextChunkTree::text_slice(std::uint64_t pos, std::uint64_t n) const {
    // Comes before the bounds test, so an empty request or an empty tree gives an empty string for
    // any pos.
    if (n == 0 || tree_.empty()) return std::string();
    const std::uint64_t total = len(PositionKind::Unicode);
    if (pos + n > total) return ve_core::unexpected(VeskError::out_of_bound(pos + n, total, position_info()));
    auto s = query(pos, PositionKind::Unicode);
    // Ends in the leaf of the last scalar, so the walk below does not run on through anchors or
    // empty chunks behind it.
    auto e = last_scalar_end(pos + n, PositionKind::Unicode);
    std::string out;
    std::optional<LeafIndex> cur = s->cursor.leaf;
    while (cur) {
        const RichtextElement* el = tree_.get_elem(*cur);
        if (const TextChunk* t = el->text()) {
            std::uint32_t from = *cur == s->cursor.leaf ? s->cursor.offset : 0;
            std::uint32_t to = *cur == e->cursor.leaf ? e->cursor.offset : el->entity_len();
            if (from < to) {
                std::string_view b = t->str();
                // Cursor offsets are scalars; turning both into byte offsets keeps the cut from
                // falling inside a scalar.
                std::uint32_t bs = t->byte_offset_of(from);
                std::uint32_t be = t->byte_offset_of(to);
                out.append(b.substr(bs, be - bs));
            }
        }
        if (*cur == e->cursor.leaf) break;
        cur = next_leaf(*cur);
    }
    return out;
}

void RichtextChunkTree::write_text(std::string& out) const {
    // Appends to what out already holds; the byte length of the whole tree is reserved once up
    // front.
    out.reserve(out.size() + len(PositionKind::Bytes));
    auto it = tree_.iter();
    while (const RichtextElement* e = it.next()) {
        if (const TextChunk* t = e->text()) out.append(t->str());
    }
}

std::vector<RichtextElement> RichtextChunkTree::elements() const {
    std::vector<RichtextElement> out;
    auto it = tree_.iter();
    while (const RichtextElement* e = it.next()) out.push_back(*e);
    return out;
}

// The cursor cache goes first, because the caller may change styles through the returned
// reference. The map is created on first use; until then the readers below treat everything as
// unstyled.
StyleRangeMap& RichtextChunkTree::style_map_mut() {
    cursor_cache_.reset();
    if (!style_map_) style_map_.emplace();
    return *style_map_;
}

Styles RichtextChunkTree::styles_at(std::uint64_t entity) const {
    if (!style_map_) return Styles{};
    return style_map_->styles_at(entity);
}

const Styles& RichtextChunkTree::view_styles_at(std::uint64_t entity, Styles& both) const {
    // Static, so the returned reference stays valid after the call.
    static const Styles kNone;
    if (!style_map_) return kNone;
    return style_map_->view_styles_at(entity, both);
}

// Recounts each chunk from its bytes. The stored counts steer every descent, and their equality
// selects the short conversions, so a wrong count would misplace positions.
void RichtextChunkTree::check_invariants() const {
    tree_.check_invariants();
    if (style_map_) style_map_->check_invariants();
    auto it = tree_.iter();
    while (const RichtextElement* e = it.next()) {
        const TextChunk* t = e->text();
        if (t == nullptr) continue;
        std::string_view s = t->str();
        VESK_CHECK(ve_core::utf8::is_valid(s), "text chunk holds invalid UTF-8");
        VESK_CHECK(ve_core::utf8::scalar_count(s) == static_cast<std::size_t>(t->unicode_len),
                   "text chunk unicode length does not match its bytes");
        VESK_CHECK(ve_core::utf8::utf16_count(s) == static_cast<std::size_t>(t->utf16_len),
                   "text chunk UTF-16 length does not match its bytes");
    }
}

// --- styled walk ---

StyledChunkIter::StyledChunkIter(const RichtextChunkTree& tree) : chunks_(tree.tree().iter()) {
    if (const StyleRangeMap* m = tree.style_map()) {
        runs_.emplace(m->walk_styled());
        current_ = runs_->next();
        // The attributes are converted once per run and kept, so several chunks in one run share
        // the work. Without a style map there is no current run and all chunks come out plain.
        if (current_) cached_ = text_meta_from_styles(*current_->styles);
    }
}

// Yields one item per non-empty chunk. Anchors yield nothing but take one entity position, which
// keeps pos_ in line with the run bounds.
std::optional<StyledChunkIter::Item> StyledChunkIter::next() {
    while (const RichtextElement* e = chunks_.next()) {
        const TextChunk* t = e->text();
        if (t == nullptr) {
            ++pos_;
            continue;
        }
        if (t->is_empty()) continue;
        // The run holding the chunk's first entity sets the attributes of the whole chunk; a run
        // that begins inside it does not split it.
        const std::uint64_t p = pos_;
        pos_ += static_cast<std::uint32_t>(t->unicode_len);
        TextMeta attrs;
        while (current_) {
            // The chunk starts in front of the next run, so it stays plain and the run is kept for
            // later chunks.
            if (p < current_->start) break;
            if (p < current_->end) {
                // Copied, not moved, because the next chunk may lie in the same run.
                attrs = cached_;
                break;
            }
            // A run ending at or before the chunk is finished: [0, 4) is passed for a chunk at 5.
            // Positions only grow, so passed runs are never needed again.
            current_ = runs_->next();
            // Once the runs are used up, the remaining chunks skip this loop and come out plain.
            if (!current_) {
                cached_ = TextMeta{};
                break;
            }
            cached_ = text_meta_from_styles(*current_->styles);
        }
        return Item{StringSlice(t->text), std::move(attrs)};
    }
    return std::nullopt;
}

}  // namespace vesk
