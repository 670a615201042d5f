/*
 * Stores text as shared byte blocks. An append buffer writes into its block and moves to a larger
 * one when full, while slices hold a reference to a block plus a start and end, so cutting and
 * joining them copies no text. A string slice wraps either such a slice or its own string, and
 * caches the count of Unicode scalars, which every edit has to update along with the bytes.
 * Helpers turn UTF-8 and UTF-16 offsets into scalar positions.
 */
#include "vesk/primitives/bytes.hpp"

#include <cstring>

#include <fmt/format.h>

#include "ve_core/debug_string.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

Rc<BufferBlock> new_block(std::size_t capacity) {
    BufferBlock b;
    b.capacity = capacity;
    // Uninitialised: every byte a slice can read is written before the slice exists.
    if (capacity > 0) b.data = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    return Rc<BufferBlock>::make(std::move(b));
}

// Length of a UTF-8 sequence from its first byte: 0xC3 gives 2 and 0xE2 gives 3. The argument must
// be a lead byte, since continuation bytes are not told apart.
std::size_t lead_len(unsigned char b) noexcept {
    if (b < 0x80) return 1;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    return 4;
}

}  // namespace

// --- AppendBuffer ---

AppendBuffer::AppendBuffer() : block_(new_block(0)) {}

AppendBuffer AppendBuffer::with_capacity(std::size_t n) {
    AppendBuffer b;
    b.block_ = new_block(n);
    return b;
}

// Growth doubles the capacity, from at least 32, until the need fits: an empty buffer asked for 40
// bytes goes 0, 32, 64.
void AppendBuffer::reserve(std::size_t additional) {
    std::size_t need = len_ + additional;
    if (need <= block_->capacity) return;
    std::size_t cap = block_->capacity * 2;
    if (cap < 32) cap = 32;
    while (cap < need) cap *= 2;
    Rc<BufferBlock> fresh = new_block(cap);
    if (len_ > 0) std::memcpy(fresh->data.get(), block_->data.get(), len_);
    // The old block is not changed, so slices that still hold it keep reading the same bytes.
    block_ = std::move(fresh);
}

Result<std::uint32_t> AppendBuffer::append(ByteSpan bytes) {
    // Widening to 64 bits keeps the sum from wrapping where size_t is 32 bits; on failure the
    // buffer stays as it was.
    if (static_cast<std::uint64_t>(len_) + bytes.size() > kMaxLen) {
        return fail(VeskError::unknown("the text buffer cannot grow past 4 GiB"));
    }
    reserve(bytes.size());
    auto start = static_cast<std::uint32_t>(len_);
    if (!bytes.empty()) std::memcpy(block_->data.get() + len_, bytes.data(), bytes.size());
    len_ += bytes.size();
    return start;
}

Result<std::uint32_t> AppendBuffer::append(std::string_view text) {
    return append(ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// --- BytesSlice ---

BytesSlice BytesSlice::from_bytes(ByteSpan bytes) {
    Rc<BufferBlock> b = new_block(bytes.size());
    if (!bytes.empty()) std::memcpy(b->data.get(), bytes.data(), bytes.size());
    return BytesSlice(std::move(b), 0, static_cast<std::uint32_t>(bytes.size()));
}

ByteSpan BytesSlice::bytes() const {
    VESK_CHECK(start_ <= end_, "assertion failed: start <= end");
    VESK_CHECK(end_ <= block_->capacity, "assertion failed: end <= max_len");
    // An empty slice returns early because a zero-capacity block has no data pointer to offset.
    if (start_ == end_) return {};
    return ByteSpan(block_->data.get() + start_, end_ - start_);
}

std::string_view BytesSlice::text() const {
    ByteSpan b = bytes();
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

BytesSlice BytesSlice::slice(std::size_t start, std::size_t end) const {
    VESK_CHECK(start <= end, "assertion failed: start <= end");
    VESK_CHECK(end <= size(), "assertion failed: end <= max_len");
    // Offsets are relative to this slice: a slice of bytes 10 to 20, cut at 2 and 5, gives 12 to
    // 15 of the same block.
    return BytesSlice(block_, static_cast<std::uint32_t>(start_ + start), static_cast<std::uint32_t>(start_ + end));
}

void BytesSlice::join(const BytesSlice& next) {
    if (!can_join(next)) fatal("MergeFailed");
    end_ = next.end_;
}

bool BytesSlice::bytes_equal(const BytesSlice& other) const { return text() == other.text(); }

std::string debug_string(const BytesSlice& s) {
    return fmt::format("BytesSlice {{ data: [{}], start: {}, end: {} }}", fmt::join(s.bytes(), ", "), s.start(),
                       s.end());
}

// --- StringSlice ---

StringSlice::StringSlice() : v_(Owned{std::string(), 0}) {}

StringSlice::StringSlice(BytesSlice slice) : v_(std::move(slice)) {
    ulen_ = count_scalars(std::get<BytesSlice>(v_).text());
}

StringSlice StringSlice::owned(std::string text, std::size_t capacity) {
    StringSlice s;
    // The capacity is a recorded limit for insert_if_room, raised here so that it is not below the
    // text size.
    std::size_t cap = capacity < text.size() ? text.size() : capacity;
    s.ulen_ = count_scalars(text);
    s.v_ = Owned{std::move(text), cap};
    return s;
}

std::size_t StringSlice::count_scalars(std::string_view bytes) noexcept {
    std::size_t n = 0;
    for (char c : bytes) {
        // Continuation bytes look like 10xxxxxx, so skipping them counts one per scalar: the two
        // bytes C3 A9 of é count once.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string_view StringSlice::bytes() const {
    if (const auto* o = std::get_if<Owned>(&v_)) return o->text;
    return std::get<BytesSlice>(v_).text();
}

std::size_t StringSlice::capacity() const {
    if (const auto* o = std::get_if<Owned>(&v_)) return o->capacity;
    return std::get<BytesSlice>(v_).size();
}

std::size_t StringSlice::byte_offset_of(std::size_t pos) const {
    std::string_view b = bytes();
    std::size_t off = 0;
    for (std::size_t i = 0; i < pos; ++i) {
        // A position past the end fails here, before a byte beyond the text is read.
        VESK_CHECK(off < b.size(), "assertion failed: position within the text");
        off += lead_len(static_cast<unsigned char>(b[off]));
    }
    VESK_CHECK(off <= b.size(), "assertion failed: position within the text");
    return off;
}

void StringSlice::join_front(const StringSlice& left) {
    auto* mine = std::get_if<Owned>(&v_);
    const auto* theirs = std::get_if<Owned>(&left.v_);
    if (mine != nullptr && theirs != nullptr) {
        mine->text.insert(0, theirs->text);
        if (mine->capacity < mine->text.size()) mine->capacity = mine->text.size();
        ulen_ += left.ulen_;
        return;
    }
    auto* ms = std::get_if<BytesSlice>(&v_);
    const auto* ls = std::get_if<BytesSlice>(&left.v_);
    if (ms != nullptr && ls != nullptr) {
        // Moving the start back is right only if left ends where this slice begins.
        if (!ls->can_join(*ms)) fatal("MergeFailed");
        ms->start_ = ls->start_;
        ulen_ += left.ulen_;
    }
}

StringSlice StringSlice::split_at_unicode(std::size_t pos) {
    // Computed first so that a bad pos fails before anything is changed. Splitting "aéb" at 2
    // gives byte 3, leaving lengths 2 and 1.
    std::size_t f = byte_offset_of(pos);
    std::size_t right_len = ulen_ - pos;
    ulen_ = pos;
    if (auto* o = std::get_if<Owned>(&v_)) {
        std::string rest = o->text.substr(f);
        o->text.resize(f);
        return owned(std::move(rest));
    }
    auto& s = std::get<BytesSlice>(v_);
    StringSlice right;
    // Both halves keep the same block; the right one must read s.end_ before it is cut back below.
    right.v_ = BytesSlice(s.block_, static_cast<std::uint32_t>(s.start_ + f), s.end_);
    right.ulen_ = right_len;
    s.end_ = static_cast<std::uint32_t>(s.start_ + f);
    return right;
}

// Returns nullopt once the text is taken in, or hands other back if this is slice-backed or lacks
// room. With capacity 8, six bytes held and three to add, 9 exceeds 8 and other comes back.
std::optional<StringSlice> StringSlice::insert_if_room(std::size_t pos, StringSlice other) {
    auto* o = std::get_if<Owned>(&v_);
    if (o == nullptr) return other;
    std::string_view add = other.bytes();
    if (o->text.size() + add.size() > o->capacity) return other;
    std::size_t f = byte_offset_of(pos);
    VESK_CHECK(f == o->text.size() || (static_cast<unsigned char>(o->text[f]) & 0xC0) != 0x80,
               "assertion failed: self.is_char_boundary(idx)");
    o->text.insert(f, add);
    ulen_ += other.ulen_;
    return std::nullopt;
}

std::string debug_string(const StringSlice& s) {
    return fmt::format("StringSlice {{ bytes: {} }}", ve_core::debug_quote(s.bytes()));
}

// --- positions ---

std::size_t utf8_offset_to_unicode_index(std::string_view text, std::size_t offset) {
    // An offset inside a character rounds down to it: in "aé", offsets 1 and 2 both give 1. An
    // offset past the end gives the scalar count.
    if (offset == 0 || text.empty()) return 0;
    std::size_t b = 0, c = 0;
    while (b < text.size()) {
        if (b == offset) break;
        b += lead_len(static_cast<unsigned char>(text[b]));
        if (offset < b) break;
        ++c;
    }
    return c;
}

std::size_t utf16_offset_to_unicode_index(std::string_view text, std::size_t offset) {
    if (offset == 0 || text.empty()) return 0;
    std::size_t b = 0, u = 0, c = 0;
    while (b < text.size()) {
        std::size_t len = lead_len(static_cast<unsigned char>(text[b]));
        b += len;
        // Four-byte characters take two UTF-16 units. For "a" followed by one of them, u goes 1,
        // 3, so offset 2 falls inside the pair and gives 1, while 3 gives 2.
        u += len == 4 ? 2 : 1;
        if (u == offset) return c + 1;
        if (u > offset) return c;
        ++c;
    }
    return c;
}

// --- small builders ---

void id_span_extend(IdSpan& a, const IdSpan& b) {
    // Spans are half-open, so b must start exactly at a's end: 0 to 3 and 3 to 5 become 0 to 5.
    if (a.peer != b.peer || b.counter.start != a.counter.end) fatal("MergeFailed");
    a.counter.end = b.counter.end;
}

VeskValue string_value(std::string text) { return VeskValue::string(std::move(text)); }

// The complement reverses the order of counters, as 0 becomes -1 and 5 becomes -6. A stored -1
// would become 0, so it gets a 1 in the middle field and keeps its value instead.
ReversedCounterKey reversed_counter_key(PeerID peer, std::int32_t stored) {
    if (stored == -1) return ReversedCounterKey{peer, 1, -1};
    return ReversedCounterKey{peer, 0, ~stored};
}

}  // namespace vesk
