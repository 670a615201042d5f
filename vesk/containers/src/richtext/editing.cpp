/*
 * Edits the chunk tree: it turns a position of a given kind into an entity index for insertion,
 * inserts text and anchors, marks ranges and deletes by entity index. Insertion and deletion take
 * entity indexes, so callers with other positions convert first, through insert_entity_index for
 * typing. One cached leaf, with its starts and neighbours, is shared by these steps so that typing
 * in one place avoids repeated descents; an edit must refresh or drop it. The style map is indexed
 * by entity too, so each insertion or deletion also has to shift it.
 */
#include "vesk/containers/richtext/chunk_tree.hpp"
#include "vesk/containers/richtext/editing.hpp"

#include <algorithm>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

// Lets a finder descend by entity length, which is how a drain locates both ends of its range.
struct EntityField {
    static std::uint64_t cache_len(const PosCache& c) { return static_cast<std::uint32_t>(c.entity_len); }
    static std::uint64_t elem_len(const RichtextElement& e) { return e.entity_len(); }
};
using EntityFinder = LenFinder<RichtextChunkKind, EntityField>;

// Whether text typed just before this anchor must stay out of the anchor's style run.
bool stops_scan(const StyleAnchor& a) {
    const StyleOp& s = *a.style;
    if (a.is_start()) {
        const bool* b = s.value.as_bool();
        // A start whose value is null or false stops the scan whatever its expand setting says.
        if (s.value.is_null() || (b != nullptr && !*b)) return true;
        return !s.info.expand_before();
    }
    // Stopping at an end anchor puts the text in front of it, still inside the style, which is
    // what a style that grows at its end needs. Otherwise the scan goes on and the text lands
    // after the anchor.
    return s.info.expand_after();
}

// Puts `e` in place of the element at `leaf` as RichtextChunkTree::replace_elem does;
// `slot`, a guess of the leaf's place among its parent's children (checked before
// use), spares the scan for it. Returns the place.
template <class F>
std::size_t change_in_place(RichtextChunkTree::Tree& tree, LeafIndex leaf, std::size_t slot, F&& change) {
    auto& l = tree.leaf(leaf);
    const PosCache before = PosCache::of(l.elem);
    change(l.elem);
    // The parent's entry for the leaf is set outright, while the levels above receive only this
    // difference. It has to be taken around the change, since the old lengths are lost afterwards.
    const PosCache diff = PosCache::of(l.elem).minus(before);
    auto& p = tree.node(l.parent);
    if (slot >= p.children.size() || p.children[slot].index != ChildRef::to_leaf(leaf)) slot = tree.leaf_position(leaf);
    p.children[slot].cache = RichtextChunkKind::elem_cache(l.elem);
    tree.add_diff_upward(l.parent, diff);
    return slot;
}

std::size_t replace_in_place(RichtextChunkTree::Tree& tree, LeafIndex leaf, RichtextElement e, std::size_t slot) {
    return change_in_place(tree, leaf, slot, [&](RichtextElement& x) { x = std::move(e); });
}

}  // namespace

// Expects the removed elements in text order, with st.pos starting at the deletion's first entity.
// Positions are those from before the deletion, so the style map must not have been shifted yet.
// Only an end anchor takes its style out of the map; a start anchor just records its key and moves
// pos on.
void anchor_drain_step(AnchorDrainState& st, const RichtextElement& removed) {
    if (const TextChunk* t = removed.text()) {
        st.pos += static_cast<std::uint32_t>(t->unicode_len);
        return;
    }
    const StyleAnchor* a = removed.anchor();
    if (st.removed_styles != nullptr) st.removed_styles->push_back(a->style->key);
    if (!a->is_start()) {
        st.max_touched = std::max(st.max_touched, st.pos);
        std::uint64_t region = st.pos;
        if (st.style_map != nullptr) region = st.style_map->remove_style(st.pos, *a->style);
        // Keeps the lowest entity reached by a removed style, which may lie well before the
        // deletion. Without a style map it is just the anchor's own position.
        st.min_touched = std::min(st.min_touched, region);
    }
    st.pos += 1;
}

void RichtextChunkTree::replace_elem(LeafIndex leaf, RichtextElement e) {
    RichtextElement* cur = tree_.get_elem_mut(leaf);
    PosCache before = PosCache::of(*cur);
    *cur = std::move(e);
    PosCache diff = PosCache::of(*cur).minus(before);
    tree_.update_cache(ChildRef::to_leaf(leaf), true, diff);
}

// Answers from the cached leaf if pos lies within it or on either edge, and otherwise clears the
// cache. Callers can therefore take a miss to mean that no cached leaf is left. The leaf's start
// is worked out once for each position kind and then stored.
std::optional<RichtextCursor> RichtextChunkTree::lookup_cursor_cache(std::uint64_t pos, PositionKind kind) {
    if (!cursor_cache_) return std::nullopt;
    CursorCache& c = *cursor_cache_;
    const RichtextElement* e = tree_.contains_leaf(c.leaf) ? tree_.get_elem(c.leaf) : nullptr;
    if (e == nullptr) {
        cursor_cache_.reset();
        return std::nullopt;
    }
    std::uint64_t u;
    if (auto s = c.start(kind)) {
        u = *s;
    } else {
        u = cursor_index(RichtextCursor{c.leaf, 0}, kind);
        c.set_start(kind, u);
    }
    const std::uint64_t w = u + e->len_in(kind);
    if (pos == u) return RichtextCursor{c.leaf, 0};
    // Cursor offsets count entities whatever the kind, so the end is entity_len() and not the
    // length in kind.
    if (pos == w && pos > u) return RichtextCursor{c.leaf, e->entity_len()};
    if (pos > u && pos < w) {
        const auto off = static_cast<std::uint32_t>(pos - u);
        const TextChunk* t = e->text();
        if (t != nullptr) {
            switch (kind) {
                case PositionKind::Bytes: {
                    std::uint32_t s = t->scalars_in_bytes(off);
                    // A position inside a multi-byte character is a miss. In a chunk "éa", byte 1
                    // lies within the two-byte first character, and no prefix of whole characters
                    // is 1 byte long.
                    if (t->byte_offset_of(s) == off) return RichtextCursor{c.leaf, s};
                    break;
                }
                case PositionKind::Utf16: {
                    std::uint32_t s = t->scalars_in_utf16(off);
                    if (t->utf16_of_prefix(s) == off) return RichtextCursor{c.leaf, s};
                    break;
                }
                // The remaining kinds count one unit per character within text, so the distance is
                // already the offset.
                default: return RichtextCursor{c.leaf, off};
            }
        }
    }
    cursor_cache_.reset();
    return std::nullopt;
}

// Walks forward over anchors that new text may pass, adding one entity for each. It stops in front
// of the first text or the first anchor that stops_scan holds back, and returns that place with
// its entity index. From entity 5, passing one anchor before a text chunk gives entity 6 and the
// start of that chunk.
std::pair<std::uint64_t, std::optional<RichtextCursor>> RichtextChunkTree::anchor_scan(LeafIndex first,
                                                                                      std::uint64_t entity,
                                                                                      bool pass_empty_text) {
    std::optional<LeafIndex> cur = first;
    std::optional<LeafIndex> last_anchor;
    std::uint64_t e = entity;
    while (cur) {
        const RichtextElement* el = tree_.get_elem(*cur);
        if (const TextChunk* t = el->text()) {
            // An empty chunk has no entities, so passing it leaves e unchanged. Only a scan from
            // the very start of the tree asks for this.
            if (pass_empty_text && t->is_empty()) {
                cur = next_leaf(*cur);
                continue;
            }
            return {e, RichtextCursor{*cur, 0}};
        }
        if (stops_scan(*el->anchor())) return {e, RichtextCursor{*cur, 0}};
        last_anchor = *cur;
        ++e;
        cur = next_leaf(*cur);
    }
    // The tree ended while passing anchors, so the text goes after the last of them; offset 1 is
    // the far side of an anchor.
    if (last_anchor) return {e, RichtextCursor{*last_anchor, 1}};
    return {e, std::nullopt};
}

// Looks up the neighbour's kind on first use and stores it in the cache, so repeated typing at an
// edge needs no leaf walk. The caller must have made sure that a cache exists.
CursorCache::Neighbour RichtextChunkTree::cached_neighbour(bool after) {
    CursorCache& c = *cursor_cache_;
    CursorCache::Neighbour& n = after ? c.after : c.before;
    if (n == CursorCache::Neighbour::Unknown) {
        auto l = after ? next_leaf(c.leaf) : prev_leaf(c.leaf);
        const RichtextElement* e = l ? tree_.get_elem(*l) : nullptr;
        if (e == nullptr) {
            n = CursorCache::Neighbour::None;
        } else if (e->is_anchor()) {
            n = CursorCache::Neighbour::Anchor;
        } else {
            n = e->entity_len() > 0 ? CursorCache::Neighbour::Text : CursorCache::Neighbour::EmptyText;
        }
    }
    return n;
}

bool RichtextChunkTree::settles_at_cached_edge(RichtextCursor hit) {
    const RichtextElement* e = tree_.get_elem(hit.leaf);
    if (!e->is_text() || e->entity_len() == 0) return false;
    // Strictly inside a text chunk no anchor can be involved, so the neighbours need no look.
    if (hit.offset > 0 && hit.offset < e->entity_len()) return true;
    using N = CursorCache::Neighbour;
    if (hit.offset == 0) {
        // Typing at the start goes after the text before it; anchors or an empty chunk
        // between the two leave the side to the anchor scan.
        const N before = cached_neighbour(false);
        return before == N::None || before == N::Text;
    }
    // At the end: anchors after it may take the text past them.
    return cached_neighbour(true) != N::Anchor;
}

std::pair<std::uint64_t, std::optional<RichtextCursor>> RichtextChunkTree::insert_entity_index(std::uint64_t pos,
                                                                                              PositionKind kind) {
    if (tree_.empty()) return {0, std::nullopt};
    std::optional<RichtextCursor> hit = lookup_cursor_cache(pos, kind);
    // This drops only the local hit. The cached leaf stays, and the full lookup below decides on
    // which side of the anchors the text goes.
    if (hit && !is_plain() && !settles_at_cached_edge(*hit)) hit.reset();
    if (hit) {
        CursorCache& c = *cursor_cache_;
        std::uint64_t start;
        if (auto s = c.start(PositionKind::Entity)) {
            start = *s;
        } else {
            start = cursor_index(RichtextCursor{c.leaf, 0}, PositionKind::Entity);
            c.set_start(PositionKind::Entity, start);
        }
        return {start + hit->offset, hit};
    }
    if (pos == 0) {
        ++descents_;
        Index n = tree_.root_index();
        ChildRef c = tree_.node(n).children[0].index;
        while (!c.is_leaf()) c = tree_.node(c.index).children[0].index;
        LeafIndex l = unwrap_leaf(c);
        const RichtextElement* el = tree_.get_elem(l);
        if (el->is_text()) return {0, RichtextCursor{l, 0}};
        return anchor_scan(l, 0, true);
    }
    // Looks up the unit just before pos, so that the result sits after that character and the
    // anchors following it can be weighed. For pos 3 in a plain chunk starting at 0, the query
    // finds offset 2, d becomes 3 and the entity index is 3.
    auto q = query(pos - 1, kind);
    const RichtextElement* el = tree_.get_elem(q->cursor.leaf);
    std::uint32_t d = el->is_anchor() ? 1 : q->cursor.offset + 1;
    const std::uint64_t entity = q->entity_index - q->cursor.offset + d;
    // The insertion that follows finds its leaf in the cache instead of descending again.
    if (kind != PositionKind::Bytes && kind != PositionKind::Utf16 && el->is_text()) {
        cache_text_leaf(q->cursor.leaf, q->entity_index - q->cursor.offset, q->event_index - q->cursor.offset);
    }
    if (d < el->entity_len()) return {entity, RichtextCursor{q->cursor.leaf, d}};
    auto next = next_leaf(q->cursor.leaf);
    if (!next) return {entity, RichtextCursor{q->cursor.leaf, d}};
    // Between two text chunks the cursor stays at the end of the left one; only a following anchor
    // calls for a scan.
    if (tree_.get_elem(*next)->is_text()) return {entity, RichtextCursor{q->cursor.leaf, d}};
    return anchor_scan(*next, entity, false);
}

RichtextCursor RichtextChunkTree::insert_text_at_entity(std::uint64_t entity_index, BytesSlice bytes, IdFull id) {
    auto chunk = TextChunk::try_from_bytes(std::move(bytes), id);
    if (!chunk.has_value()) fatal("invalid UTF-8 in the text buffer");
    return insert_chunk_at_entity(entity_index, std::move(*chunk));
}

// Returns false before anything is changed if the chunk cannot simply extend the cached leaf, so
// the caller can still take the general path. The cached entity start must already be known, and
// entity_index must equal that start plus the leaf's length.
bool RichtextChunkTree::append_at_cached_end(std::uint64_t entity_index, const TextChunk& chunk) {
    // Styles would need their room made; the general path does that.
    if (!cursor_cache_ || has_style()) return false;
    const CursorCache& c = *cursor_cache_;
    const std::optional<std::uint64_t> start = c.start(PositionKind::Entity);
    const RichtextElement* e = start ? tree_.get_elem(c.leaf) : nullptr;
    if (e == nullptr) return false;
    const TextChunk* t = e->text();
    if (t == nullptr || t->is_empty() || *start + static_cast<std::uint64_t>(t->unicode_len) != entity_index) {
        return false;
    }
    if (!t->can_merge(chunk)) return false;
    // The leaf keeps its start, its place and its neighbours: the cache stays valid,
    // and the path above it gains the chunk's lengths.
    const PosCache added{chunk.unicode_len, static_cast<std::int32_t>(chunk.byte_len()), chunk.utf16_len,
                         chunk.unicode_len};
    cursor_cache_->slot = static_cast<std::uint8_t>(
        tree_.grow_leaf(c.leaf, added, c.slot, [&](RichtextElement& e) { e.text()->merge_right(chunk); }));
    return true;
}

RichtextCursor RichtextChunkTree::insert_chunk_at_entity(std::uint64_t entity_index, TextChunk chunk) {
    // The one test a text that never had a style pays.
    if (style_map_ && style_map_->has_style()) {
        // Room is made before the tree is touched and at the same entity index, so styles after
        // the insertion move along with their text.
        style_map_->make_room(entity_index, static_cast<std::uint32_t>(chunk.unicode_len));
    }
    if (tree_.empty()) {
        BTreeCursor c = tree_.push_back(RichtextElement(std::move(chunk)));
        cursor_cache_.emplace(c.leaf);
        cursor_cache_->set_start(PositionKind::Entity, 0);
        return RichtextCursor{c.leaf, 0};
    }
    std::optional<RichtextCursor> at = lookup_cursor_cache(entity_index, PositionKind::Entity);
    if (!at) {
        auto q = query(entity_index, PositionKind::Entity);
        at = q->cursor;
    }
    if (at->offset == 0) {
        // The end of the previous leaf is the same position, and only from there can the new text
        // be merged into that leaf.
        if (auto p = prev_leaf(at->leaf)) at = RichtextCursor{*p, tree_.get_elem(*p)->entity_len()};
    }
    InsertOutcome out = tree_.insert_at_cursor(BTreeCursor{at->leaf, at->offset}, RichtextElement(std::move(chunk)));
    const LeafIndex leaf = out.cursor.leaf;
    const auto off = static_cast<std::uint32_t>(out.cursor.offset);
    // New text joins the cached leaf only at its end (its ids continue the leaf's last
    // one), which keeps the leaf's start and its neighbours; anywhere else it lies in
    // a leaf of its own, cached afresh.
    if (!cursor_cache_ || cursor_cache_->leaf != leaf) {
        cursor_cache_.emplace(leaf);
        // off is where the new text begins within its leaf, so subtracting it gives the leaf's
        // start: text added at 15 to a leaf of five characters has off 5 and start 10.
        cursor_cache_->set_start(PositionKind::Entity, entity_index - off);
    }
    return RichtextCursor{leaf, off};
}

std::pair<std::uint64_t, Styles> RichtextChunkTree::insert_element_at_entity(std::uint64_t entity_index,
                                                                             RichtextElement element) {
    cursor_cache_.reset();
    Styles styles;
    // The returned styles are those that the map gives the new element; without a style map they
    // stay empty.
    if (style_map_) styles = style_map_->insert(entity_index, element.entity_len());
    if (tree_.empty()) {
        tree_.push_back(std::move(element));
        return {0, std::move(styles)};
    }
    auto q = query(entity_index, PositionKind::Entity);
    RichtextCursor at = q->cursor;
    // Text that continues the run before it joins that run (the position is the same).
    if (at.offset == 0 && element.is_text()) {
        if (auto p = prev_leaf(at.leaf)) at = RichtextCursor{*p, tree_.get_elem(*p)->entity_len()};
    }
    tree_.insert_at_cursor(BTreeCursor{at.leaf, at.offset}, std::move(element));
    // The event index was read before the insertion and still holds, because nothing in front of
    // the new element has changed.
    return {q->event_index, std::move(styles)};
}

void RichtextChunkTree::mark(std::uint64_t start, std::uint64_t end, const StyleOpRef& style) {
    if (tree_.empty()) fatal("Cannot mark an empty tree");
    cursor_cache_.reset();
    // The end anchor goes in first so that start is still valid for the second insertion. Marking
    // 2..5 puts the end anchor at 5, then the start anchor at 2 pushes it to 6, so the range with
    // both anchors is 2..7, hence end + 2.
    insert_element_at_entity(end, RichtextElement(StyleAnchor{style, AnchorType::End}));
    insert_element_at_entity(start, RichtextElement(StyleAnchor{style, AnchorType::Start}));
    style_map_mut().annotate(start, end + 2, style, nullptr);
}

MarkRange RichtextChunkTree::mark_range(std::uint64_t start, std::uint64_t end, PositionKind kind) {
    MarkRange out;
    if (tree_.empty()) return out;
    out.entity_start = insert_entity_index(start, kind).first;
    out.entity_end = insert_entity_index(end, kind).first;
    if (!has_style() || out.entity_end == 0 || out.entity_end <= out.entity_start) return out;
    const StyleRangeMap::RunView first = style_map_->run_at(out.entity_start);
    // Both ends are exclusive, so the last marked entity is compared. A range 4..9 is covered by a
    // run ending at 9, since 8 < 9, and covering stays unset when the range reaches into another
    // run.
    if (out.entity_end - 1 < first.end) out.covering = *first.styles;
    return out;
}

// Merges the two leaves that meet at entity, for use after a deletion has brought them together.
// It does nothing at either end of the text, inside a leaf, or where can_merge refuses.
void RichtextChunkTree::join_at(std::uint64_t entity) {
    if (entity == 0 || entity >= len(PositionKind::Entity)) return;
    auto q = query(entity, PositionKind::Entity);
    if (q->cursor.offset != 0) return;
    auto p = prev_leaf(q->cursor.leaf);
    if (!p) return;
    const RichtextElement* left = tree_.get_elem(*p);
    const RichtextElement* right = tree_.get_elem(q->cursor.leaf);
    if (!RichtextChunkKind::can_merge(*left, *right)) return;
    // The merged copy is made before the right leaf is removed, because right points into that
    // leaf.
    RichtextElement joined = *left;
    joined.text()->merge_right(*right->text());
    tree_.remove_leaf(q->cursor.leaf);
    replace_elem(*p, std::move(joined));
}

DeletionOutcome RichtextChunkTree::drain_by_entity_index(std::uint64_t start, std::uint64_t n,
                                                         std::vector<InternalString>* removed_styles) {
    DeletionOutcome out;
    const std::uint64_t total = len(PositionKind::Entity);
    // The second comparison catches a start + n that wraps around.
    VESK_CHECK(start + n <= total && start + n >= start, "assertion failed: end <= self.len_entity()");
    std::optional<ChunkQuery> s{std::in_place};
    const RichtextElement* el = cached_hit(start, PositionKind::Entity, *s);
    if (el == nullptr) {
        if (tree_.empty()) {
            cursor_cache_.reset();
            return out;
        }
        s = query(start, PositionKind::Entity);
        el = tree_.get_elem(s->cursor.leaf);
    }
    // A deletion inside the cached leaf keeps what lies beside it.
    using N = CursorCache::Neighbour;
    N before = N::Unknown;
    N after = N::Unknown;
    std::size_t slot = 0;
    // The neighbours and slot are saved here because the reset below discards them, though a
    // deletion within this leaf leaves them usable.
    if (cursor_cache_ && s && cursor_cache_->leaf == s->cursor.leaf) {
        before = cursor_cache_->before;
        after = cursor_cache_->after;
        slot = cursor_cache_->slot;
    }
    cursor_cache_.reset();
    out.event_start = s->event_index;
    out.event_end = s->event_index;
    if (n == 0) return out;

    AnchorDrainState st;
    st.style_map = style_map_ ? &*style_map_ : nullptr;
    st.pos = start;
    st.removed_styles = removed_styles;

    const std::uint32_t off = s->cursor.offset;
    // The whole range lies in one element, so the tree can be changed without a drain. In a chunk
    // of 10, deleting 0..10 empties it, 3..7 splits it into 0..3 and 7..10, and 6..10 cuts its
    // end.
    if (s->found && off + n <= el->entity_len()) {
        const auto k = static_cast<std::uint32_t>(n);
        if (const TextChunk* t = el->text()) {
            out.event_end = out.event_start + n;
            const auto ulen = static_cast<std::uint32_t>(t->unicode_len);
            const bool emptied = off == 0 && k == ulen;
            const bool split = off > 0 && off + k < ulen;
            if (emptied) {
                slot = replace_in_place(tree_, s->cursor.leaf, RichtextElement(TextChunk::emptied(t->id)), slot);
            } else if (split) {
                // The right part is copied out before the left part is written, because t points
                // into the element being replaced.
                TextChunk right = t->slice(off + k, ulen);
                slot = replace_in_place(tree_, s->cursor.leaf, RichtextElement(t->slice(0, off)), slot);
                tree_.insert_at_cursor(BTreeCursor{s->cursor.leaf, off}, RichtextElement(std::move(right)));
            } else {
                // A backspace or a forward delete takes one end of the chunk: it shrinks
                // where it lies, with no element built and none dropped.
                slot = change_in_place(tree_, s->cursor.leaf, slot,
                                       [&](RichtextElement& x) { x.text()->cut_end(off, off + k); });
            }
            // The element keeps its leaf and its start: typing on at the deletion (a
            // backspace, then new text) finds it in the cache. An emptied one is not kept.
            if (!emptied) {
                cache_text_leaf(s->cursor.leaf, s->entity_index - off, s->event_index - off);
                cursor_cache_->before = before;
                // After a split, the leaf's next neighbour is the right part just inserted,
                // whatever followed before.
                cursor_cache_->after = split ? N::Text : after;
                // An inserted right part may have moved the leaf: the guess is then checked.
                cursor_cache_->slot = static_cast<std::uint8_t>(slot);
            }
        } else {
            // Copied first, since el points into the leaf that is about to be overwritten. The
            // leaf itself stays, holding an empty chunk.
            RichtextElement removed = *el;
            replace_elem(s->cursor.leaf, RichtextElement(TextChunk{}));
            anchor_drain_step(st, removed);
        }
    } else {
        auto e = query(start + n, PositionKind::Entity);
        // Read before the drain, while the end of the range still exists in the tree.
        out.event_end = e->event_index;
        auto drain = tree_.drain(EntityFinder(start), EntityFinder(start + n));
        std::vector<RichtextElement> removed;
        while (auto x = drain.next()) removed.push_back(std::move(*x));
        drain.finish();
        // The anchors are handled once the drain has finished, in text order, which keeps st.pos
        // in step with the positions the style map still uses.
        for (const RichtextElement& r : removed) anchor_drain_step(st, r);
        join_at(start);
    }
    // Must follow the anchor steps, which address the style map by positions from before the
    // deletion.
    if (style_map_) style_map_->delete_range(start, start + n);
    if (st.min_touched < start) {
        // Only text in front of the deletion is reported. If an end anchor at 12 is removed by a
        // deletion starting at 10 and its style reached back to 4, the change is 4..10. Those
        // entities have not moved, so their event positions can be read from the edited tree.
        const std::uint64_t e = std::min(st.max_touched, start);
        if (st.min_touched < e) {
            StyleChange c;
            c.entity_start = st.min_touched;
            c.entity_end = e;
            c.event_start = to_event_index(c.entity_start, PositionKind::Entity);
            c.event_end = to_event_index(c.entity_end, PositionKind::Entity);
            out.style_change = c;
        }
    }
    return out;
}

}  // namespace vesk
