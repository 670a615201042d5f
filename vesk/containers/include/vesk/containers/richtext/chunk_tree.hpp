#pragma once
// The in-memory value of one text: text chunks and style anchors in a B-tree whose
// nodes cache the lengths in four kinds, so a position in any of the five position
// kinds is found in one descent; the style range map beside it; and the cursor cache.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vesk/containers/delta_types.hpp"
#include "vesk/containers/richtext/chunk.hpp"
#include "vesk/containers/richtext/editing.hpp"
#include "vesk/containers/richtext/style.hpp"
#include "vesk/primitives/btree/btree.hpp"
#include "vesk/primitives/error.hpp"

namespace vesk {

// A run of text of one id range inside a position range.
struct TextPiece {
    ID id_start;
    std::uint64_t entity_start = 0;
    std::uint64_t entity_end = 0;
    std::uint64_t event_len = 0;
    friend constexpr bool operator==(const TextPiece&, const TextPiece&) = default;
};

// Text pieces, the first few held inline: finding the range of a short delete
// allocates nothing.
class TextPieceList {
public:
    static constexpr std::size_t kInline = 4;
    void push_back(const TextPiece& p) {
        if (n_ < kInline) {
            inline_[n_] = p;
        } else {
            spill_.push_back(p);
        }
        ++n_;
    }
    TextPiece& back() { return n_ <= kInline ? inline_[n_ - 1] : spill_.back(); }
    bool empty() const noexcept { return n_ == 0; }
    std::size_t size() const noexcept { return n_; }
    const TextPiece& operator[](std::size_t i) const { return i < kInline ? inline_[i] : spill_[i - kInline]; }
    void clear() noexcept {
        n_ = 0;
        spill_.clear();
    }

private:
    std::array<TextPiece, kInline> inline_{};
    std::size_t n_ = 0;
    std::vector<TextPiece> spill_;
};

// Where a position query landed: the cursor, and the entity and event indices of it.
struct ChunkQuery {
    RichtextCursor cursor;
    std::uint64_t entity_index = 0;
    std::uint64_t event_index = 0;
    bool found = false;  // inside the element (not clamped to the end)
};

class RichtextChunkTree;

// The text chunks in order with the attributes in effect on each (anchors yield nothing).
class StyledChunkIter {
public:
    struct Item {
        StringSlice text;
        TextMeta attributes;
    };
    explicit StyledChunkIter(const RichtextChunkTree& tree);
    std::optional<Item> next();

private:
    BTreeIter<RichtextChunkKind, kBTreeRouteCapacity> chunks_;
    std::optional<StyleRangeMap::Walker> runs_;
    std::optional<StyleRangeMap::RunView> current_;
    TextMeta cached_;
    std::uint64_t pos_ = 0;
};

class RichtextChunkTree {
public:
    using Tree = BTree<RichtextChunkKind>;

    RichtextChunkTree() = default;
    RichtextChunkTree(RichtextChunkTree&&) noexcept = default;
    RichtextChunkTree& operator=(RichtextChunkTree&&) noexcept = default;

    // Builds the tree in one pass (at most 10 children per node).
    static RichtextChunkTree from_elements(std::vector<RichtextElement> elements);

    // --- lengths and conversions ---
    // Inline: every edit's checks read the lengths a few times.
    std::uint64_t len(PositionKind kind) const noexcept {
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(tree_.tree_cache().get(kind)));
    }
    bool has_elements() const { return !tree_.empty(); }
    // A position of `kind` resolved to a cursor; nothing for an empty tree. A boundary
    // resolves to the start of the later element (after anchors for all kinds but Entity).
    std::optional<ChunkQuery> query(std::uint64_t pos, PositionKind kind) const;
    std::uint64_t cursor_index(RichtextCursor cursor, PositionKind kind) const;
    std::uint64_t to_event_index(std::uint64_t pos, PositionKind kind) const;

    // --- reads ---
    std::vector<TextPiece> text_pieces(std::uint64_t pos, std::uint64_t len, PositionKind kind) const;
    // The same into `out`, for a deletion of the range: a start found by a descent is
    // cached, so that the deletion that follows finds its leaf without another.
    void text_pieces(std::uint64_t pos, std::uint64_t len, PositionKind kind, TextPieceList& out);
    Result<std::string> text_slice(std::uint64_t pos, std::uint64_t len) const;
    StyledChunkIter styled_chunks() const { return StyledChunkIter(*this); }
    void write_text(std::string& out) const;
    std::vector<RichtextElement> elements() const;

    // --- styles ---
    const StyleRangeMap* style_map() const noexcept { return style_map_ ? &*style_map_ : nullptr; }
    bool has_style() const noexcept { return style_map_ && style_map_->has_style(); }
    // Creates the map on first use; drops the cursor cache.
    StyleRangeMap& style_map_mut();
    void drop_style_map() { style_map_.reset(); }
    Styles styles_at(std::uint64_t entity) const;
    // styles_at read in place (see StyleRangeMap::view_styles_at).
    const Styles& view_styles_at(std::uint64_t entity, Styles& both) const;

    // --- editing ---
    // Where text typed at `pos` goes, choosing its side of style anchors by their
    // expand flags; an empty tree gives 0 and no cursor.
    std::pair<std::uint64_t, std::optional<RichtextCursor>> insert_entity_index(std::uint64_t pos, PositionKind kind);
    // Inserts text of the shared buffer with the id of its first scalar; invalid UTF-8
    // is a fatal stop. Returns where the text lies.
    RichtextCursor insert_text_at_entity(std::uint64_t entity_index, BytesSlice bytes, IdFull id);
    RichtextCursor insert_chunk_at_entity(std::uint64_t entity_index, TextChunk chunk);
    // Typing on: when `entity_index` is the end of the cached text leaf and `chunk`
    // continues that leaf's text (see TextChunk::can_merge), joins it there in place, as
    // insert_chunk_at_entity would, and returns true; otherwise changes nothing.
    bool append_at_cached_end(std::uint64_t entity_index, const TextChunk& chunk);
    // Inserts a text chunk or an anchor; returns the event index of the insertion point
    // and the styles in effect there.
    std::pair<std::uint64_t, Styles> insert_element_at_entity(std::uint64_t entity_index, RichtextElement element);
    // Where a mark of [start, end) (positions of `kind`, start < end <= len) places its
    // anchors, and the styles of the one run that covers the whole range, if one does.
    MarkRange mark_range(std::uint64_t start, std::uint64_t end, PositionKind kind);
    // Places a style's two anchors around [start, end) and records the style.
    void mark(std::uint64_t start, std::uint64_t end, const StyleOpRef& style);
    DeletionOutcome drain_by_entity_index(std::uint64_t start, std::uint64_t len,
                                          std::vector<InternalString>* removed_styles);

    // --- cursor cache ---
    const std::optional<CursorCache>& cursor_cache() const noexcept { return cursor_cache_; }
    void drop_cursor_cache() noexcept { cursor_cache_.reset(); }
    // The cached leaf's cursor for a position, or nothing (which drops the cache).
    std::optional<RichtextCursor> lookup_cursor_cache(std::uint64_t pos, PositionKind kind);

    // --- inspection ---
    const Tree& tree() const noexcept { return tree_; }
    std::uint64_t node_count() const noexcept { return std::uint64_t{tree_.node_count()} + tree_.leaf_count(); }
    void check_invariants() const;
    // Test hook: root-to-leaf descents made so far.
    std::uint64_t descents_for_test() const noexcept { return descents_; }

private:
    // No style anchors: entity, event and Unicode positions are the same numbers.
    bool is_plain() const noexcept { return len(PositionKind::Entity) == len(PositionKind::Unicode); }
    // The query of a position inside the cached text leaf, answered without a descent
    // (the same cursor and indices a descent finds), in `out`, and the element it lies
    // in; nullptr (`out` unspecified) when it is not there. In a styled text the leaf's
    // entity and scalar starts must both be known. Inline: every edit at the cached leaf
    // asks it.
    [[gnu::always_inline]] inline const RichtextElement* cached_hit(std::uint64_t pos, PositionKind kind,
                                                                    ChunkQuery& out) const;
    const RichtextElement* cached_hit_styled(std::uint64_t pos, PositionKind kind, ChunkQuery& out) const;
    // Whether text typed at a cursor the cache found in a styled text goes there: inside
    // its leaf always, at an edge only when no anchor lies on that side to be scanned.
    bool settles_at_cached_edge(RichtextCursor hit);
    // The cached leaf's neighbour on one side, read once per cached leaf.
    CursorCache::Neighbour cached_neighbour(bool after);
    // Caches the text leaf `leaf`, starting at `entity_start` in entities and at
    // `scalar_start` in Unicode and event positions (the same numbers in a plain text).
    void cache_text_leaf(LeafIndex leaf, std::uint64_t entity_start, std::uint64_t scalar_start) {
        cursor_cache_.emplace(leaf);
        cursor_cache_->set_start(PositionKind::Entity, entity_start);
        cursor_cache_->set_start(PositionKind::Unicode, scalar_start);
        cursor_cache_->set_start(PositionKind::Event, scalar_start);
    }
    void replace_elem(LeafIndex leaf, RichtextElement e);
    std::optional<ChunkQuery> last_scalar_end(std::uint64_t end, PositionKind kind) const;
    // Returns the start when a descent found it inside a text element (one to cache).
    template <class Out>
    std::optional<ChunkQuery> fill_text_pieces(std::uint64_t pos, std::uint64_t n, PositionKind kind, Out& out) const;
    std::optional<LeafIndex> next_leaf(LeafIndex l) const;
    std::optional<LeafIndex> prev_leaf(LeafIndex l) const;
    std::pair<std::uint64_t, std::optional<RichtextCursor>> anchor_scan(LeafIndex first, std::uint64_t entity,
                                                                        bool pass_empty_text);
    void join_at(std::uint64_t entity);

    Tree tree_;
    std::optional<StyleRangeMap> style_map_;
    std::optional<CursorCache> cursor_cache_;
    mutable std::uint64_t descents_ = 0;
};

inline const RichtextElement* RichtextChunkTree::cached_hit(std::uint64_t pos, PositionKind kind,
                                                            ChunkQuery& out) const {
    if (!cursor_cache_ || kind == PositionKind::Bytes || kind == PositionKind::Utf16) return nullptr;
    if (!is_plain()) return cached_hit_styled(pos, kind, out);
    // Entity, Unicode and event positions are the same numbers.
    const CursorCache& c = *cursor_cache_;
    std::optional<std::uint64_t> start = c.start(PositionKind::Entity);
    if (!start) start = c.start(PositionKind::Unicode);
    if (!start) start = c.start(PositionKind::Event);
    if (!start || pos < *start) return nullptr;
    // Inside a non-empty element: a descent passes everything before it and stops in it.
    const RichtextElement* e = tree_.get_elem(c.leaf);
    if (e == nullptr || pos - *start >= e->entity_len()) return nullptr;
    out.cursor = RichtextCursor{c.leaf, static_cast<std::uint32_t>(pos - *start)};
    out.entity_index = pos;
    out.event_index = pos;
    out.found = true;
    return e;
}

}  // namespace vesk
