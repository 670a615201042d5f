/*
 * Applies a rich text delta to a chunk tree, either item by item or by building a new element list
 * that replaces the tree. The item loops keep an entity index that moves over retains and inserted
 * values but not over deletions, so edits run from front to back. An end anchor makes them
 * annotate the style map from its start anchor, remembered from the same delta or found by a scan.
 * The converting variant also reports the change in event positions, composing style deltas over
 * the text edits at the end. Rebuilding is kept for many small edits on text without styles.
 */
#include "vesk/containers/richtext/diff_apply.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

// An anchor takes one entity but no event position, so the two counts drift apart: after "ab" and
// one anchor, the next element starts at entity 3 and event 2.
struct StartAt {
    std::uint64_t entity = 0;
    std::uint64_t event = 0;
};

// Finds the first start anchor of `style` by walking the text from its first element.
std::optional<StartAt> scan_for_start(const RichtextChunkTree& tree, const StyleOpRef& style) {
    StartAt at;
    auto it = tree.tree().iter();
    while (const RichtextElement* e = it.next()) {
        if (const TextChunk* t = e->text()) {
            at.entity += static_cast<std::uint32_t>(t->unicode_len);
            at.event += static_cast<std::uint32_t>(t->unicode_len);
            continue;
        }
        const StyleAnchor* a = e->anchor();
        // The anchor itself is not counted yet, so the entity returned is its own index and an
        // annotated range starting there includes it.
        if (a->is_start() && style_op_equal(a->style, style)) return at;
        at.entity += 1;
    }
    return std::nullopt;
}

// Lookup is a linear search with style_op_equal, so a style has at most one entry and a later put
// overwrites the earlier value. take removes the entry, while get leaves it for the next lookup.
template <class V>
struct StyleTable {
    std::vector<std::pair<StyleOpRef, V>> entries;

    void put(const StyleOpRef& s, V v) {
        for (auto& [k, x] : entries) {
            if (style_op_equal(k, s)) {
                x = v;
                return;
            }
        }
        entries.emplace_back(s, v);
    }
    std::optional<V> get(const StyleOpRef& s) const {
        for (const auto& [k, x] : entries) {
            if (style_op_equal(k, s)) return x;
        }
        return std::nullopt;
    }
    std::optional<V> take(const StyleOpRef& s) {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (style_op_equal(it->first, s)) {
                V v = it->second;
                entries.erase(it);
                return v;
            }
        }
        return std::nullopt;
    }
};

// The attribute delta of a deletion that took styles away: over the changed range, the
// attributes now in effect plus Null for each removed key no longer there.
TextDelta removed_style_delta(const RichtextChunkTree& tree, const StyleChange& c,
                              const std::vector<InternalString>& removed) {
    VESK_CHECK(c.entity_end > c.entity_start, "assertion failed: end > start");
    VESK_CHECK(c.entity_end <= tree.len(PositionKind::Entity), "assertion failed: end <= self.len_entity()");
    TextDelta d;
    d.push_retain(c.event_start, TextMeta{});
    const StyleRangeMap* map = tree.style_map();
    auto push_stretch = [&](std::uint64_t a, std::uint64_t b, const Styles* styles) {
        // Anchors inside the stretch add nothing here, so this can be shorter than b - a.
        std::uint64_t ev = tree.to_event_index(b, PositionKind::Entity) - tree.to_event_index(a, PositionKind::Entity);
        TextMeta attrs = styles != nullptr ? text_meta_from_styles(*styles) : TextMeta{};
        for (const InternalString& k : removed) {
            std::string key(k.as_str());
            if (attrs.entries.find(key) == attrs.entries.end()) attrs.entries.insert_or_assign(key, VeskValue());
        }
        d.push_retain(ev, std::move(attrs));
    };
    if (map == nullptr) {
        push_stretch(c.entity_start, c.entity_end, nullptr);
    } else {
        // Runs are clipped to the changed range: for entities 3 to 8 over runs 0..5 and 5..10, the
        // stretches are 3..5 and 5..8.
        map->for_each_run([&](std::uint64_t s, std::uint64_t e, const Styles& st) {
            if (e <= c.entity_start) return true;
            if (s >= c.entity_end) return false;
            push_stretch(std::max(s, c.entity_start), std::min(e, c.entity_end), &st);
            return true;
        });
    }
    d.trim_trailing_retains();
    return d;
}

}  // namespace

TextDelta apply_diff_and_convert(RichtextChunkTree& tree, const RichtextRawDelta& diff,
                                 std::uint64_t& end_anchors_applied) {
    std::uint64_t index = 0;
    // How far main already reaches, measured in the text as edited so far. In plain text, a retain
    // of 3 and then an insert of two characters gives v = 3, so main gets a retain of 3 and the
    // text, and this becomes 5.
    std::uint64_t event_index = 0;
    TextDelta main;
    // Built only when a style changes: a rope costs its first arena page.
    std::optional<TextDelta> styles_delta;
    std::vector<TextDelta> queued;
    StyleTable<StartAt> pending_starts;

    auto it = diff.tree().iter();
    while (const RichtextRawDeltaItem* item = it.next()) {
        if (item->retain) {
            index += item->len;
            continue;
        }
        if (item->delete_len > 0) {
            std::vector<InternalString> removed;
            DeletionOutcome out = tree.drain_by_entity_index(index, item->delete_len, &removed);
            if (event_index < out.event_start) {
                main.push_retain(out.event_start - event_index, TextMeta{});
                event_index = out.event_start;
            }
            // The deleted text is gone from the edited text, so event_index stays at the start of
            // the deletion instead of moving past it.
            main.push_delete(out.event_end - out.event_start);
            if (out.style_change) {
                if (!styles_delta) styles_delta.emplace();
                // The style change ends at or before index, and later items edit at or after
                // index, so these positions still hold in the finished text.
                styles_delta->compose(removed_style_delta(tree, *out.style_change, removed));
            }
        }
        const RichtextElement& value = item->value;
        if (const TextChunk* t = value.text()) {
            // An item that only deletes has an empty chunk as its value. index must not move then,
            // because the text after the deletion now starts there.
            if (t->is_empty()) continue;
            const auto ulen = static_cast<std::uint32_t>(t->unicode_len);
            StringSlice text(t->text);
            auto [v, styles] = tree.insert_element_at_entity(index, value);
            if (v > event_index) main.push_retain(v - event_index, TextMeta{});
            main.push_insert(std::move(text), text_meta_from_styles(styles));
            event_index = v + ulen;
            index += ulen;
            continue;
        }
        const StyleAnchor anchor = *value.anchor();
        auto [v, styles] = tree.insert_element_at_entity(index, value);
        if (v > event_index) main.push_retain(v - event_index, TextMeta{});
        event_index = v;
        if (anchor.is_start()) {
            pending_starts.put(anchor.style, StartAt{index, v});
        } else {
            ++end_anchors_applied;
            // Taking the entry means that a second end anchor of the same style does not reuse
            // this start but goes to the scan.
            std::optional<StartAt> start = pending_starts.take(anchor.style);
            if (!start) start = scan_for_start(tree, anchor.style);
            // An end whose start is nowhere annotates nothing.
            if (start) {
                tree.drop_cursor_cache();
                std::vector<StyleRangeMap::AnnotatedRun> runs;
                // The range includes both anchors: with the start anchor at entity 2, three
                // characters and the end anchor at index 6, it is 2..7.
                tree.style_map_mut().annotate(start->entity, index + 1, anchor.style, &runs);
                TextDelta d;
                d.push_retain(start->event, TextMeta{});
                std::uint64_t last = 0;
                bool first = true;
                for (StyleRangeMap::AnnotatedRun& r : runs) {
                    // The retains below are laid end to end, so the runs must come in rising
                    // order. The first run is exempt because it may start at 0, which equals the
                    // initial last.
                    VESK_CHECK(first || r.start > last, "assertion failed: entity_index > last.entity_index");
                    first = false;
                    last = r.start;
                    std::uint64_t ev = tree.to_event_index(r.end, PositionKind::Entity) -
                                       tree.to_event_index(r.start, PositionKind::Entity);
                    // A run made up of anchors alone has no event length and would only add an
                    // empty retain.
                    if (ev > 0) d.push_retain(ev, std::move(r.attributes));
                }
                d.trim_trailing_retains();
                queued.push_back(std::move(d));
            }
        }
        index += 1;
    }
    if (queued.empty() && !styles_delta) return main;
    // With no delta from a deletion, the first queued one becomes the base, which saves building
    // an empty rope to compose onto.
    if (!styles_delta) {
        styles_delta = std::move(queued.front());
        queued.erase(queued.begin());
    }
    for (const TextDelta& q : queued) styles_delta->compose(q);
    main.compose(*styles_delta);
    return main;
}

// Weighs k separate edits, each costed at the bit width of the node count, against one pass over
// nodes and edits, weighted by four. With 1000 edits on 1000 nodes this is 1000 * 10 = 10000
// against 2000 * 4 = 8000, so it rebuilds; with 256 edits it is 2560 against 5024, so it does not.
// The sums saturate instead of wrapping.
bool should_rebuild(const RichtextChunkTree& tree, const RichtextRawDelta& diff) {
    if (tree.has_style()) return false;
    std::uint64_t k = 0;
    auto it = diff.tree().iter();
    while (const RichtextRawDeltaItem* item = it.next()) {
        if (item->retain) continue;
        if (item->value.is_anchor()) return false;
        if (item->delete_len > 0) ++k;
        // A replacement counts twice, once for its deletion and once for its inserted value.
        if (item->value.entity_len() > 0) ++k;
    }
    // Besides skipping small diffs, this keeps k above zero for the division at the end.
    if (k < 256) return false;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // At least one node gives b a value of at least 1, so kMax / b cannot divide by zero.
    const std::uint64_t n = std::max<std::uint64_t>(tree.node_count(), 1);
    const std::uint64_t b = 64 - static_cast<std::uint64_t>(std::countl_zero(n));
    const std::uint64_t incremental = k > kMax / b ? kMax : k * b;
    const std::uint64_t rebuild = n > kMax - k ? kMax : n + k;
    const std::uint64_t rebuild4 = rebuild > kMax / 4 ? kMax : rebuild * 4;
    const std::uint64_t diff_len = std::max<std::uint64_t>(diff.tree().tree_cache().delta_len, 1);
    return diff_len / k <= 32 && incremental >= rebuild4;
}

namespace {

// Keeps the list compact while it is built: empty chunks are dropped, and an element that can
// continue the last one is merged into it.
void push_joined(std::vector<RichtextElement>& out, RichtextElement e) {
    if (const TextChunk* t = e.text(); t != nullptr && t->is_empty()) return;
    if (!out.empty() && RichtextChunkKind::can_merge(out.back(), e)) {
        RichtextChunkKind::merge(out.back(), std::move(e));
        return;
    }
    out.push_back(std::move(e));
}

void rebuild(RichtextChunkTree& tree, const RichtextRawDelta& diff) {
    std::vector<RichtextElement> old = tree.elements();
    std::vector<RichtextElement> out;
    out.reserve(old.size() + 16);
    std::size_t i = 0;
    std::uint32_t off = 0;
    // Consumes n entities of the old list from the shared position (i, off), copying them when
    // keep is set and skipping them otherwise. Deleting 1 after a retain of 2 in "hello" copies
    // "he", skips "l" and leaves off at 3 for the next item or the tail.
    auto walk = [&](std::uint64_t n, bool keep, const char* overrun) {
        while (n > 0) {
            if (i >= old.size()) fatal(overrun);
            const RichtextElement& e = old[i];
            const std::uint32_t len = e.entity_len();
            if (len == 0) {
                ++i;
                continue;
            }
            // The minimum is taken in 64 bits and is at most len - off, so the narrowing loses
            // nothing even for a huge n.
            const std::uint32_t take = static_cast<std::uint32_t>(std::min<std::uint64_t>(len - off, n));
            if (keep) push_joined(out, off == 0 && take == len ? e : e.slice(off, off + take));
            off += take;
            n -= take;
            if (off == len) {
                ++i;
                off = 0;
            }
        }
    };
    auto it = diff.tree().iter();
    while (const RichtextRawDeltaItem* item = it.next()) {
        if (item->retain) {
            walk(item->len, true, "Delta retain exceeds source length");
            continue;
        }
        walk(item->delete_len, false, "Delta delete exceeds source length");
        if (item->value.entity_len() > 0) push_joined(out, item->value);
    }
    // off is reset whenever an element is used up, so a value above zero means old[i] exists and
    // its remainder has still to be copied.
    if (off > 0) {
        push_joined(out, old[i].slice(off, old[i].entity_len()));
        ++i;
    }
    for (; i < old.size(); ++i) push_joined(out, old[i]);
    tree = RichtextChunkTree::from_elements(std::move(out));
}

}  // namespace

ApplyPath apply_diff(RichtextChunkTree& tree, const RichtextRawDelta& diff) {
    if (should_rebuild(tree, diff)) {
        rebuild(tree, diff);
        return ApplyPath::Rebuilt;
    }
    apply_diff_item_by_item(tree, diff);
    return ApplyPath::ItemByItem;
}

// Makes the same tree edits as apply_diff_and_convert but builds no delta, so it asks neither the
// drain for removed keys nor annotate for its runs.
void apply_diff_item_by_item(RichtextChunkTree& tree, const RichtextRawDelta& diff) {
    std::uint64_t index = 0;
    StyleTable<std::uint64_t> starts;
    auto it = diff.tree().iter();
    while (const RichtextRawDeltaItem* item = it.next()) {
        if (item->retain) {
            index += item->len;
            continue;
        }
        if (item->delete_len > 0) tree.drain_by_entity_index(index, item->delete_len, nullptr);
        const RichtextElement& value = item->value;
        if (const TextChunk* t = value.text()) {
            if (t->is_empty()) continue;
            tree.insert_element_at_entity(index, value);
            index += static_cast<std::uint32_t>(t->unicode_len);
            continue;
        }
        const StyleAnchor anchor = *value.anchor();
        tree.insert_element_at_entity(index, value);
        if (anchor.is_start()) {
            starts.put(anchor.style, index);
        } else {
            // The entry stays in the table, so a further end anchor of the same style annotates
            // from the same start.
            std::optional<std::uint64_t> s = starts.get(anchor.style);
            if (!s) {
                if (auto found = scan_for_start(tree, anchor.style)) s = found->entity;
            }
            if (s) {
                tree.drop_cursor_cache();
                tree.style_map_mut().annotate(*s, index + 1, anchor.style, nullptr);
            }
        }
        index += 1;
    }
}

}  // namespace vesk
