/*
 * Implements the elements of a rich text sequence: text chunks, which keep UTF-8 bytes with their
 * scalar and UTF-16 counts and the id of their first scalar, and style anchors. Offsets into a
 * chunk are in scalars, and the chunk converts them to bytes or UTF-16 units by scanning its text.
 * Slicing, splitting, cutting and merging must keep bytes, both counts and id in step, since the
 * conversions take shortcuts based on the counts. RichtextChunkKind at the end passes splits and
 * merges from the B-tree on to the chunks.
 */
#include "vesk/containers/richtext/chunk.hpp"

#include <fmt/format.h>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

const Rc<BufferBlock>& shared_empty_block() {
    // Every emptied chunk points here: an in-place deletion allocates nothing.
    static const Rc<BufferBlock> block = Rc<BufferBlock>::make();
    return block;
}

// All bits set; a default-built chunk carries this peer until an id is assigned.
constexpr PeerID kNoPeer = ~PeerID{0};

// UTF-8 bytes of the form 10xxxxxx never start a scalar, so counting the other bytes counts
// scalars.
inline bool is_continuation(std::uint8_t b) noexcept { return (b & 0xC0) == 0x80; }

struct Counts {
    std::uint32_t unicode = 0;
    std::uint32_t utf16 = 0;
};

// Expects valid UTF-8 cut at scalar boundaries. "aé😀" is 7 bytes and gives 3 scalars and 4 UTF-16
// units.
Counts count_utf8(std::string_view s) noexcept {
    Counts c;
    for (unsigned char b : s) {
        if (is_continuation(b)) continue;
        ++c.unicode;
        // A lead byte from 0xF0 up starts a four-byte scalar, which UTF-16 writes as a surrogate
        // pair.
        c.utf16 += b >= 0xF0 ? 2 : 1;
    }
    return c;
}

}  // namespace

std::optional<PositionKind> position_kind_from_code(std::uint8_t code) noexcept {
    switch (code) {
        case 0: return PositionKind::Bytes;
        case 1: return PositionKind::Unicode;
        case 2: return PositionKind::Utf16;
        case 3: return PositionKind::Event;
        case 4: return PositionKind::Entity;
        default: return std::nullopt;
    }
}

std::string debug_string(PositionKind k) {
    switch (k) {
        case PositionKind::Bytes: return "Bytes";
        case PositionKind::Unicode: return "Unicode";
        case PositionKind::Utf16: return "Utf16";
        case PositionKind::Event: return "Event";
        case PositionKind::Entity: return "Entity";
    }
    return "Unknown";
}

// --- TextChunk ---

TextChunk::TextChunk() : text(shared_empty_block(), 0, 0), id{kNoPeer, 0, 0} {}

// Keeps the id but has no text and zero counts, as the default constructor sets them.
TextChunk TextChunk::emptied(IdFull id) {
    TextChunk c;
    c.id = id;
    return c;
}

// For bytes the caller already knows to be UTF-8: bad input is fatal here, while try_from_bytes
// returns an error.
TextChunk TextChunk::make(BytesSlice bytes, IdFull id) {
    auto c = try_from_bytes(std::move(bytes), id);
    if (!c.has_value()) fatal("invalid UTF-8 in the text buffer");
    return std::move(*c);
}

Result<TextChunk> TextChunk::try_from_bytes(BytesSlice bytes, IdFull id) {
    std::string_view s = bytes.text();
    if (!ve_core::utf8::is_valid(s)) return ve_core::unexpected(VeskError::decode_error("invalid UTF-8 text"));
    // Counted before the slice is moved, because s is a view into it.
    Counts c = count_utf8(s);
    return TextChunk(std::move(bytes), static_cast<std::int32_t>(c.unicode), static_cast<std::int32_t>(c.utf16), id);
}

// Scans to the lead byte of scalar n: in "aé😀", n = 2 gives byte 3. An n at or past the end gives
// the byte length.
std::uint32_t TextChunk::byte_offset_in_text(std::uint32_t n) const {
    if (n >= static_cast<std::uint32_t>(unicode_len)) return byte_len();
    std::string_view s = str();
    std::uint32_t seen = 0;
    for (std::uint32_t i = 0; i < s.size(); ++i) {
        if (is_continuation(static_cast<std::uint8_t>(s[i]))) continue;
        if (seen == n) return i;
        ++seen;
    }
    return byte_len();
}

std::uint32_t TextChunk::utf16_of_prefix(std::uint32_t n) const {
    // Equal counts mean there is no surrogate pair, so scalars and units coincide. This path
    // returns n unclamped, so n must lie within the chunk. Otherwise the prefix is counted: in
    // "a😀b", n = 2 gives 3.
    if (utf16_len == unicode_len) return n;
    std::uint32_t end = byte_offset_of(n);
    return count_utf8(str().substr(0, end)).utf16;
}

// Counts the scalars that end within the given bytes, rounding down: in "aé", 2 bytes cover only
// "a" and give 1.
std::uint32_t TextChunk::scalars_in_bytes(std::uint32_t bytes) const {
    if (is_ascii()) return std::min<std::uint32_t>(bytes, byte_len());
    std::string_view s = str();
    std::uint32_t n = 0;
    // A scalar counts when the byte after its last one is within `bytes`: that byte is a
    // lead byte (or the end).
    for (std::uint32_t i = 1; i <= s.size() && i <= bytes; ++i) {
        if (i == s.size() || !is_continuation(static_cast<std::uint8_t>(s[i]))) ++n;
    }
    return n;
}

std::uint32_t TextChunk::scalars_in_utf16(std::uint32_t units) const {
    if (utf16_len == unicode_len) return std::min<std::uint32_t>(units, static_cast<std::uint32_t>(unicode_len));
    std::string_view s = str();
    std::uint32_t n = 0;
    std::uint32_t used = 0;
    for (unsigned char b : s) {
        if (is_continuation(b)) continue;
        std::uint32_t w = b >= 0xF0 ? 2 : 1;
        // A scalar that does not fit whole is left out, so an offset between two surrogates rounds
        // down: in "a😀", 2 units give 1.
        if (used + w > units) break;
        used += w;
        ++n;
    }
    return n;
}

// The range is in scalars and must not be empty. The new id is advanced by start, so each scalar
// keeps its own id.
TextChunk TextChunk::slice(std::uint32_t start, std::uint32_t end) const {
    VESK_CHECK(start < end, "assertion failed: range.start < range.end");
    VESK_CHECK(end <= static_cast<std::uint32_t>(unicode_len), "assertion failed: range.end <= self.unicode_len");
    std::uint32_t bs = byte_offset_of(start);
    std::uint32_t be = byte_offset_of(end);
    BytesSlice t = text.slice(bs, be);
    std::uint32_t u16 = utf16_len == unicode_len ? end - start : count_utf8(t.text()).utf16;
    return TextChunk(std::move(t), static_cast<std::int32_t>(end - start), static_cast<std::int32_t>(u16),
                     id.inc(static_cast<std::int32_t>(start)));
}

// This chunk keeps the first k scalars and the returned one takes the rest: 10 scalars split at 4
// leave 4 here and 6 on the right, whose id is 4 further on. Neither side may be empty.
TextChunk TextChunk::split(std::uint32_t k) {
    VESK_CHECK(k > 0 && k < static_cast<std::uint32_t>(unicode_len), "assertion failed: 0 < pos < self.unicode_len");
    std::uint32_t b = byte_offset_of(k);
    std::uint32_t u16_left = utf16_of_prefix(k);
    // Built before the fields below change, as it reads the full text and both full counts.
    TextChunk right(text.slice(b, byte_len()), unicode_len - static_cast<std::int32_t>(k),
                    utf16_len - static_cast<std::int32_t>(u16_left), id.inc(static_cast<std::int32_t>(k)));
    text = text.slice(0, b);
    unicode_len = static_cast<std::int32_t>(k);
    utf16_len = static_cast<std::int32_t>(u16_left);
    return right;
}

// Removes a range that touches one end of the chunk, in place. A range in the middle or one
// covering the whole chunk fails the check, so at least one scalar remains.
void TextChunk::cut_end(std::uint32_t start, std::uint32_t end) {
    const auto ulen = static_cast<std::uint32_t>(unicode_len);
    VESK_CHECK(start < end && end <= ulen && end - start < ulen && (start == 0 || end == ulen),
               "assertion failed: a cut takes one end of the chunk");
    const std::uint32_t bs = byte_offset_of(start);
    const std::uint32_t be = byte_offset_of(end);
    // Measured while the text is still whole; after the slice below, these byte offsets would no
    // longer fit.
    const std::uint32_t u16 = utf16_len == unicode_len ? end - start : count_utf8(str().substr(bs, be - bs)).utf16;
    if (start == 0) {
        text = text.slice(be, byte_len());
        // Only a cut at the front moves the id, because the first scalar is then a different one.
        id = id.inc(static_cast<std::int32_t>(end));
    } else {
        text = text.slice(0, bs);
    }
    unicode_len -= static_cast<std::int32_t>(end - start);
    utf16_len -= static_cast<std::int32_t>(u16);
}

// Does not test that the two chunks are adjacent; the caller must have asked can_merge. The result
// starts where left started, hence left's id.
void TextChunk::merge_from_left(const TextChunk& left) {
    BytesSlice joined = left.text;
    joined.join(text);
    text = std::move(joined);
    unicode_len += left.unicode_len;
    utf16_len += left.utf16_len;
    id = left.id;
}

// --- RichtextElement ---

RichtextElement RichtextElement::slice(std::uint32_t start, std::uint32_t end) const {
    if (const TextChunk* t = text()) return RichtextElement(t->slice(start, end));
    // An anchor is one entity wide, so the only slice it has is itself.
    VESK_CHECK(start == 0 && end == 1, "assertion failed: range.start == 0 && range.end == 1");
    return *this;
}

std::string debug_string(const RichtextElement& e) {
    if (const TextChunk* t = e.text()) {
        return fmt::format("Text {{ text: {}, unicode_len: {}, utf16_len: {}, id: {} }}", debug_string(t->text),
                           t->unicode_len, t->utf16_len, debug_string(t->id));
    }
    const StyleAnchor* a = e.anchor();
    return fmt::format("StyleAnchor {{ style: {}, anchor_type: {} }}", debug_string(*a->style),
                       debug_string(a->anchor_type));
}

std::uint64_t kind_len_of_prefix(const RichtextElement& e, std::uint32_t n, PositionKind kind) {
    const TextChunk* t = e.text();
    // An anchor has width only in entities; in every other kind its prefix is 0.
    if (t == nullptr) return kind == PositionKind::Entity ? n : 0;
    switch (kind) {
        case PositionKind::Bytes: return t->byte_offset_of(n);
        case PositionKind::Utf16: return t->utf16_of_prefix(n);
        // Unicode, Event and Entity all count one per scalar inside text, so n needs no
        // conversion.
        default: return n;
    }
}

// --- the B-tree kind ---

RichtextElement RichtextChunkKind::split(Elem& e, std::uint64_t off) {
    TextChunk* t = e.text();
    VESK_CHECK(t != nullptr, "a style anchor cannot be split");
    // The left half stays in e and the right half is returned.
    return RichtextElement(t->split(static_cast<std::uint32_t>(off)));
}

bool RichtextChunkKind::can_merge(const Elem& a, const Elem& b) {
    const TextChunk* l = a.text();
    const TextChunk* r = b.text();
    // Both must be text. merge and merge_front use the chunk pointers without a test and depend on
    // this answer.
    return l != nullptr && r != nullptr && l->can_merge(*r);
}

void RichtextChunkKind::merge(Elem& a, Elem&& b) { a.text()->merge_right(*b.text()); }

// Here b survives and takes over a's id, whereas in merge a survives and keeps its own.
void RichtextChunkKind::merge_front(Elem& b, Elem&& a) { b.text()->merge_from_left(*a.text()); }

}  // namespace vesk
