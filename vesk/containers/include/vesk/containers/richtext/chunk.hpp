#pragma once
// The elements of a text: runs of text held as slices of a shared byte buffer, and the
// style anchors that bound a style's range. Positions can be counted in five kinds.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ve_core/utf8.hpp"
#include "vesk/containers/richtext/style.hpp"
#include "vesk/containers/tracker/fugue_span.hpp"
#include "vesk/primitives/btree/btree.hpp"
#include "vesk/primitives/bytes.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

// The unit of a text position. Values are fixed: they reach the engine's border.
enum class PositionKind : std::uint8_t { Bytes = 0, Unicode = 1, Utf16 = 2, Event = 3, Entity = 4 };
inline constexpr std::size_t kPositionKinds = 5;

// Inline: the cursor cache indexes its starts by it on every edit.
inline std::uint8_t position_kind_to_code(PositionKind k) noexcept { return static_cast<std::uint8_t>(k); }
std::optional<PositionKind> position_kind_from_code(std::uint8_t code) noexcept;
inline std::size_t position_kind_index(PositionKind k) noexcept { return static_cast<std::size_t>(position_kind_to_code(k)); }
std::string debug_string(PositionKind k);

// Merged chunks stay pure ASCII or at most this long, so that converting a position
// inside one chunk never walks more than this many bytes.
inline constexpr std::uint32_t kMaxNonAsciiChunkBytes = 4096;

// One run of text: scalar k has the id of the first advanced by k.
struct TextChunk {
    BytesSlice text;
    std::int32_t unicode_len = 0;
    std::int32_t utf16_len = 0;
    IdFull id;

    // An empty chunk (no bytes, all lengths 0) over the one process-wide empty block,
    // id peer all ones, counter 0, lamport 0.
    TextChunk();
    TextChunk(BytesSlice t, std::int32_t ulen, std::int32_t u16len, IdFull first)
        : text(std::move(t)), unicode_len(ulen), utf16_len(u16len), id(first) {}

    // Counts the lengths; text that is not UTF-8 is a fatal stop.
    static TextChunk make(BytesSlice bytes, IdFull id);
    // The same, reporting bad UTF-8 instead.
    static Result<TextChunk> try_from_bytes(BytesSlice bytes, IdFull id);
    // An empty chunk keeping `id`, backed by the shared empty block.
    static TextChunk emptied(IdFull id);

    std::uint32_t byte_len() const noexcept { return text.end() - text.start(); }
    bool is_ascii() const noexcept { return byte_len() == static_cast<std::uint32_t>(unicode_len); }
    bool is_empty() const noexcept { return unicode_len == 0; }
    std::string_view str() const { return text.text(); }

    // Byte offset of scalar `n` (0 ≤ n ≤ unicode_len). Inline for ASCII, where every
    // edit inside a chunk asks it.
    std::uint32_t byte_offset_of(std::uint32_t n) const { return is_ascii() ? n : byte_offset_in_text(n); }
    // UTF-16 units of the first `n` scalars.
    std::uint32_t utf16_of_prefix(std::uint32_t n) const;
    // Scalars whose last byte lies within the first `bytes` bytes.
    std::uint32_t scalars_in_bytes(std::uint32_t bytes) const;
    // Scalars whose UTF-16 end is within the first `units` units.
    std::uint32_t scalars_in_utf16(std::uint32_t units) const;

    // The scalars [start, end) (start < end ≤ unicode_len), id advanced by start.
    TextChunk slice(std::uint32_t start, std::uint32_t end) const;
    // Keeps the first k scalars (0 < k < unicode_len) and returns the rest.
    TextChunk split(std::uint32_t k);
    // Drops the scalars [start, end) from one end of the chunk in place (start == 0 or
    // end == unicode_len, and something stays): the result equals slicing out the rest.
    void cut_end(std::uint32_t start, std::uint32_t end);
    // Whether `right` continues this chunk: adjoining bytes of one block, same peer,
    // counter and lamport continuing, and the result pure ASCII or short. Inline, as
    // merge_right: typing on asks and joins once per keystroke.
    bool can_merge(const TextChunk& right) const noexcept {
        if (!text.can_join(right.text)) return false;
        if (id.peer != right.id.peer) return false;
        if (static_cast<std::uint32_t>(id.counter) + static_cast<std::uint32_t>(unicode_len) !=
            static_cast<std::uint32_t>(right.id.counter)) {
            return false;
        }
        if (id.lamport + static_cast<std::uint32_t>(unicode_len) != right.id.lamport) return false;
        const std::uint64_t bytes = std::uint64_t{byte_len()} + right.byte_len();
        return (is_ascii() && right.is_ascii()) || bytes <= kMaxNonAsciiChunkBytes;
    }
    // Takes `left` in front (left.can_merge(*this) held).
    void merge_from_left(const TextChunk& left);
    // Takes `right` at the back (can_merge(right) held).
    void merge_right(const TextChunk& right) {
        text.join(right.text);
        unicode_len += right.unicode_len;
        utf16_len += right.utf16_len;
    }

private:
    std::uint32_t byte_offset_in_text(std::uint32_t n) const;
};

struct StyleAnchor {
    StyleOpRef style;
    AnchorType anchor_type = AnchorType::Start;
    bool is_start() const noexcept { return anchor_type == AnchorType::Start; }
};

// One element of the chunk tree: text or a style anchor. Stored inline in the tree's
// leaf arena; copying costs one reference-count increment.
class RichtextElement {
public:
    RichtextElement() : v_(TextChunk{}) {}
    RichtextElement(TextChunk c) : v_(std::move(c)) {}     // NOLINT
    RichtextElement(StyleAnchor a) : v_(std::move(a)) {}   // NOLINT

    bool is_text() const noexcept { return v_.index() == 0; }
    bool is_anchor() const noexcept { return v_.index() == 1; }
    const TextChunk* text() const noexcept { return std::get_if<TextChunk>(&v_); }
    TextChunk* text() noexcept { return std::get_if<TextChunk>(&v_); }
    const StyleAnchor* anchor() const noexcept { return std::get_if<StyleAnchor>(&v_); }

    // Entities: a text chunk's scalars, 1 for an anchor.
    std::uint32_t entity_len() const noexcept {
        const TextChunk* t = text();
        return t != nullptr ? static_cast<std::uint32_t>(t->unicode_len) : 1u;
    }
    // Length in `kind` (an anchor counts only as an entity).
    std::uint32_t len_in(PositionKind kind) const noexcept {
        const TextChunk* t = text();
        if (t == nullptr) return kind == PositionKind::Entity ? 1u : 0u;
        switch (kind) {
            case PositionKind::Bytes: return t->byte_len();
            case PositionKind::Utf16: return static_cast<std::uint32_t>(t->utf16_len);
            default: return static_cast<std::uint32_t>(t->unicode_len);
        }
    }
    // The entity range [start, end); an anchor only as 0..1.
    RichtextElement slice(std::uint32_t start, std::uint32_t end) const;

private:
    std::variant<TextChunk, StyleAnchor> v_;
};

static_assert(sizeof(RichtextElement) <= 48, "a chunk-tree element must fit the leaf arena inline");

std::string debug_string(const RichtextElement& e);

// The lengths of an element or a subtree (signed 32-bit, added with wrap-around).
struct PosCache {
    std::int32_t unicode_len = 0;
    std::int32_t bytes = 0;
    std::int32_t utf16_len = 0;
    std::int32_t entity_len = 0;

    // Inline: every edit adds these up the tree's path, once per level.
    static PosCache of(const RichtextElement& e) noexcept {
        if (const TextChunk* t = e.text()) {
            return PosCache{t->unicode_len, static_cast<std::int32_t>(t->byte_len()), t->utf16_len, t->unicode_len};
        }
        return PosCache{0, 0, 0, 1};
    }
    std::int64_t get(PositionKind kind) const noexcept {
        switch (kind) {
            case PositionKind::Bytes: return bytes;
            case PositionKind::Utf16: return utf16_len;
            case PositionKind::Entity: return entity_len;
            default: return unicode_len;
        }
    }
    void add(const PosCache& o) noexcept {
        unicode_len = wrap_add(unicode_len, o.unicode_len);
        bytes = wrap_add(bytes, o.bytes);
        utf16_len = wrap_add(utf16_len, o.utf16_len);
        entity_len = wrap_add(entity_len, o.entity_len);
    }
    PosCache minus(const PosCache& o) const noexcept {
        return PosCache{wrap_sub(unicode_len, o.unicode_len), wrap_sub(bytes, o.bytes),
                        wrap_sub(utf16_len, o.utf16_len), wrap_sub(entity_len, o.entity_len)};
    }
    friend constexpr bool operator==(const PosCache&, const PosCache&) = default;

private:
    static std::int32_t wrap_add(std::int32_t a, std::int32_t b) noexcept {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    }
    static std::int32_t wrap_sub(std::int32_t a, std::int32_t b) noexcept {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
    }
};

static_assert(sizeof(PosCache) == 16, "a child entry's cache is four 32-bit lengths");

// Lengths of the first n entities of an element in `kind`.
std::uint64_t kind_len_of_prefix(const RichtextElement& e, std::uint32_t n, PositionKind kind);

struct RichtextChunkKind {
    using Elem = RichtextElement;
    using Cache = PosCache;
    static constexpr bool kAdditive = true;
    static std::uint64_t rle_len(const Elem& e) { return e.entity_len(); }
    static Cache elem_cache(const Elem& e) { return PosCache::of(e); }
    static void cache_add(Cache& a, const Cache& b) { a.add(b); }
    static Cache cache_diff(const Cache& after, const Cache& before) { return after.minus(before); }
    static Elem split(Elem& e, std::uint64_t off);
    static bool can_merge(const Elem& a, const Elem& b);
    static void merge(Elem& a, Elem&& b);
    static void merge_front(Elem& b, Elem&& a);
    static bool absorb_at(Elem&, std::uint64_t, Elem&) { return false; }
    static std::string debug(const Elem& e) { return debug_string(e); }
};

// A leaf of the chunk tree and an offset inside it: scalars in a text chunk, 0 or 1 on
// an anchor (1 = just after it).
struct RichtextCursor {
    LeafIndex leaf;
    std::uint32_t offset = 0;
    friend constexpr bool operator==(const RichtextCursor&, const RichtextCursor&) = default;
};

}  // namespace vesk

namespace vesk {

// The value operations of the rich-text diff (RichtextRawDelta): length in entities;
// text chunks join by the chunk rule, anchors never.
struct RichtextElementOps {
    static std::uint64_t len(const RichtextElement& e) { return e.entity_len(); }
    // Composition also cuts an item at either end: then one side is simply empty.
    static RichtextElement split(RichtextElement& e, std::uint64_t at) {
        if (at == 0) {
            RichtextElement rest = std::move(e);
            e = empty();
            return rest;
        }
        if (at >= len(e)) return empty();
        return RichtextChunkKind::split(e, at);
    }
    static bool can_merge(const RichtextElement& a, const RichtextElement& b) {
        return RichtextChunkKind::can_merge(a, b);
    }
    static void append(RichtextElement& a, RichtextElement&& b) {
        if (!can_merge(a, b)) fatal("internal error: entered unreachable code");
        RichtextChunkKind::merge(a, std::move(b));
    }
    static void prepend(RichtextElement& b, RichtextElement&& a) {
        if (!can_merge(a, b)) fatal("internal error: entered unreachable code");
        RichtextChunkKind::merge_front(b, std::move(a));
    }
    static RichtextElement empty() { return RichtextElement(TextChunk{}); }
    static std::string debug(const RichtextElement& e) { return debug_string(e); }
};

}  // namespace vesk
