#pragma once
// Text lives in append-only byte buffers. A BytesSlice is a cheap view of a range of
// one buffer block that stays valid however much is appended later (growth copies into
// a new block; old blocks live while slices hold them). StringSlice is the engine's text
// value: a BytesSlice of UTF-8 text or an owned string with an explicit capacity.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/fatal.hpp"
#include "vesk/primitives/format.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/rc.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

// One fixed-capacity block of bytes, shared by its buffer and the slices into it.
struct BufferBlock {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t capacity = 0;
};

class BytesSlice;

class AppendBuffer {
public:
    // Offsets of slices are 32-bit: a buffer never holds more.
    static constexpr std::uint64_t kMaxLen = 0xFFFFFFFFull;

    AppendBuffer();
    static AppendBuffer with_capacity(std::size_t n);

    std::size_t len() const noexcept { return len_; }
    std::size_t capacity() const noexcept { return block_->capacity; }
    // Makes room for `additional` more bytes: capacities run 32, 64, 128, ...
    void reserve(std::size_t additional);
    // Appends behind the content; refused, before anything changes, when the content
    // would pass 4 GiB − 1 bytes. Returns the offset where the bytes start.
    Result<std::uint32_t> append(ByteSpan bytes);
    Result<std::uint32_t> append(std::string_view text);
    // The same append when the block has room: no growth, nothing refused. False, with
    // nothing changed, otherwise. Inline: a typed character is stored through it.
    bool append_in_place(std::string_view text) noexcept {
        if (static_cast<std::uint64_t>(len_) + text.size() > kMaxLen || len_ + text.size() > block_->capacity) {
            return false;
        }
        if (!text.empty()) __builtin_memcpy(block_->data.get() + len_, text.data(), text.size());
        len_ += text.size();
        return true;
    }
    // A view of written bytes [start, end), sharing the current block.
    inline BytesSlice slice(std::size_t start, std::size_t end) const;

    // Test hook: pretend this many bytes are written (no allocation).
    void set_len_for_test(std::uint64_t len) noexcept { len_ = static_cast<std::size_t>(len); }
    const BufferBlock* block_for_test() const noexcept { return block_.get(); }

private:
    Rc<BufferBlock> block_;
    std::size_t len_ = 0;
};

class BytesSlice {
public:
    BytesSlice(Rc<BufferBlock> block, std::uint32_t start, std::uint32_t end) noexcept
        : block_(std::move(block)), start_(start), end_(end) {}
    // Copies the bytes into a new block of exactly their length.
    static BytesSlice from_bytes(ByteSpan bytes);

    std::uint32_t start() const noexcept { return start_; }
    std::uint32_t end() const noexcept { return end_; }
    std::size_t size() const noexcept { return end_ - start_; }
    bool empty() const noexcept { return start_ == end_; }
    // Checks the range against the block: "assertion failed: start <= end",
    // "assertion failed: end <= max_len".
    ByteSpan bytes() const;
    std::string_view text() const;
    // A sub-slice by offsets relative to this slice, sharing the block.
    BytesSlice slice(std::size_t start, std::size_t end) const;
    bool same_block(const BytesSlice& other) const noexcept { return Rc<BufferBlock>::ptr_eq(block_, other.block_); }
    // Whether `next` begins where this ends in the same block.
    bool can_join(const BytesSlice& next) const noexcept { return same_block(next) && end_ == next.start_; }
    // Extends this by an adjacent slice; any other pair is a fatal stop naming MergeFailed.
    void join(const BytesSlice& next);

    friend bool operator==(const BytesSlice& a, const BytesSlice& b) { return a.bytes_equal(b); }

private:
    friend class AppendBuffer;
    friend class StringSlice;
    bool bytes_equal(const BytesSlice& other) const;
    Rc<BufferBlock> block_;
    std::uint32_t start_;
    std::uint32_t end_;
};

// Inline: every stored text insert takes its slice here.
BytesSlice AppendBuffer::slice(std::size_t start, std::size_t end) const {
    VESK_CHECK(start <= end, "assertion failed: start <= end");
    VESK_CHECK(end <= len_, "assertion failed: end <= max_len");
    return BytesSlice(block_, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end));
}

// BytesSlice { data: [..], start: s, end: e }
std::string debug_string(const BytesSlice& s);
inline std::string to_string(const BytesSlice& s) { return debug_string(s); }

class StringSlice {
public:
    StringSlice();  // an empty owned text of capacity 0
    // An owned text; its capacity is at least its length.
    static StringSlice owned(std::string text, std::size_t capacity = 0);
    explicit StringSlice(BytesSlice slice);

    bool is_owned() const noexcept { return std::holds_alternative<Owned>(v_); }
    const BytesSlice* as_slice() const noexcept { return std::get_if<BytesSlice>(&v_); }
    std::string_view bytes() const;
    std::size_t byte_len() const { return bytes().size(); }
    // Capacity of an owned text (its length for a slice).
    std::size_t capacity() const;
    // Scalar values, counted by lead bytes once and kept up to date by every edit.
    std::size_t unicode_len() const noexcept { return ulen_; }

    // Puts `left` in front: both owned → concatenation; both slices → they must be
    // adjacent in one block (else a fatal stop naming MergeFailed); mixed → unchanged.
    void join_front(const StringSlice& left);
    // Keeps the text before scalar `pos` and returns the rest.
    StringSlice split_at_unicode(std::size_t pos);
    // Inserts `other` at scalar `pos` when this is owned and has room without growing;
    // otherwise hands `other` back unchanged.
    std::optional<StringSlice> insert_if_room(std::size_t pos, StringSlice other);

    friend bool operator==(const StringSlice& a, const StringSlice& b) { return a.bytes() == b.bytes(); }

private:
    struct Owned {
        std::string text;
        std::size_t capacity = 0;
    };
    std::size_t byte_offset_of(std::size_t pos) const;
    static std::size_t count_scalars(std::string_view bytes) noexcept;
    std::variant<Owned, BytesSlice> v_;
    std::size_t ulen_ = 0;
};

// StringSlice { bytes: "..." }
std::string debug_string(const StringSlice& s);
inline std::string to_string(const StringSlice& s) { return std::string(s.bytes()); }

// Whole scalars within the first `offset` units of UTF-8 (or UTF-16) text; the whole
// count at or past the end.
std::size_t utf8_offset_to_unicode_index(std::string_view text, std::size_t offset);
std::size_t utf16_offset_to_unicode_index(std::string_view text, std::size_t offset);

// Joins span b onto a when b has a's peer and starts where a ends; anything else is a
// fatal stop naming MergeFailed.
void id_span_extend(IdSpan& a, const IdSpan& b);
// A string value that takes the text over.
VeskValue string_value(std::string text);

// A key that orders a stored 32-bit counter key: −1 → (peer, 1, −1), k → (peer, 0, ~k).
struct ReversedCounterKey {
    PeerID peer = 0;
    std::uint8_t tag = 0;
    std::int32_t value = 0;
    friend constexpr bool operator==(const ReversedCounterKey&, const ReversedCounterKey&) = default;
    friend constexpr auto operator<=>(const ReversedCounterKey&, const ReversedCounterKey&) = default;
};
ReversedCounterKey reversed_counter_key(PeerID peer, std::int32_t stored);

}  // namespace vesk

VESK_FORMATTER(vesk::BytesSlice);
VESK_FORMATTER(vesk::StringSlice);
