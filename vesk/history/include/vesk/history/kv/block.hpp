#pragma once
// One block of a sorted table. A normal block holds entries (the first is its value
// alone, its key living in the block meta; each later one is a shared-prefix length, a
// 16-bit suffix length, the suffix and the value), then a 16-bit offset per entry and
// the 16-bit count. A large-value block holds one value alone.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vesk/history/kv/compress.hpp"
#include "vesk/history/kv/shared_bytes.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/rc.hpp"

namespace vesk {

// Payloads shorter than this are stored raw whatever the table's compression: a frame
// would save them a few hundred bytes at most, and reading them back would cost a
// decoder's set-up instead of a copy (the blocks of small documents and the last
// block of a table).
inline constexpr std::size_t kCompressFromBytes = 1024;

class Block {
public:
    static Block large(SharedBytes key, SharedBytes value);

    // Decodes a stored block (payload and its 4-byte checksum, not verified here). A
    // malformed block is DecodeError("Invalid bytes").
    static Result<Block> decode(SharedBytes stored, bool is_large, CompressionType type, SharedBytes first_key);
    static Result<Block> decode(SharedBytes stored, bool is_large, CompressionType type, SharedBytes first_key,
                                Decompressor& decompressor);

    bool is_large() const noexcept { return large_; }
    std::size_t len() const noexcept { return large_ ? 1 : count_; }
    const SharedBytes& first_key() const noexcept { return first_key_; }
    // The key of entry i, rebuilt from the first key's prefix and the suffix.
    SharedBytes key_at(std::size_t i) const;
    // Compares entry i's key with `key` without rebuilding it.
    std::strong_ordering compare_key_at(std::size_t i, ByteSpan key) const noexcept;
    SharedBytes value_at(std::size_t i) const;
    SharedBytes last_key() const { return key_at(len() - 1); }
    // Entries bytes of a normal block, or the value of a large one.
    std::size_t payload_len() const noexcept { return large_ ? payload_.size() : entries_len_; }
    // Whether any entry's value is empty.
    bool has_empty_value() const;
    // How many holders share the buffer the entries are read from: the block itself
    // and every value or key slice handed out of it that is still alive.
    std::uint64_t payload_holders() const noexcept { return payload_.buffer_holders(); }

    // Appends the stored form (payload, then its checksum) and returns the compression
    // actually used: remembered stored bytes of the same compression are reused as they
    // are; a payload below kCompressFromBytes, or whose frame would be longer than
    // itself, is stored raw.
    CompressionType encode(ByteVec& out, CompressionType type, int level = kFastCompressionLevel,
                           bool favor_decode_speed = false) const;
    bool remembers_encoding() const noexcept { return stored_.has_value(); }
    // Whether `encode` with this compression copies remembered bytes.
    bool can_reuse(CompressionType type) const noexcept { return stored_.has_value() && stored_type_ == type; }

private:
    friend class BlockBuilder;
    Block() = default;
    struct EntryView {
        std::size_t prefix = 0;
        ByteSpan suffix;
        std::size_t value_from = 0;
        std::size_t value_to = 0;
    };
    EntryView entry(std::size_t i) const noexcept;
    std::size_t offset(std::size_t i) const noexcept;

    bool large_ = false;
    // A normal block's payload as stored (entries, offsets, count), read in place: a
    // decoded block owns one buffer, not a second array of its offsets. A large
    // block's value.
    SharedBytes payload_;
    std::size_t entries_len_ = 0;  // where a normal block's offsets start
    std::size_t count_ = 0;        // a normal block's entries
    SharedBytes first_key_;
    std::optional<SharedBytes> stored_;
    CompressionType stored_type_ = CompressionType::None;
};

using BlockRef = Rc<Block>;

class BlockBuilder {
public:
    explicit BlockBuilder(std::size_t block_size) : block_size_(block_size), max_len_(block_size) {}
    // A block that may grow to `max_len` payload bytes (below 65,536).
    BlockBuilder(std::size_t block_size, std::size_t max_len) : block_size_(block_size), max_len_(max_len) {}

    // Whether the entry was taken: an empty block takes anything (a value longer than the
    // block size makes it a large-value block); a large-value block takes nothing more;
    // otherwise the entry must fit in the longest payload.
    bool add(ByteSpan key, ByteSpan value);
    bool empty() const noexcept { return !large_ && offsets_.empty(); }
    bool is_large() const noexcept { return large_; }
    // Payload size so far (large: the value).
    std::size_t estimated_size() const noexcept {
        return large_ ? data_.size() : data_.size() + 2 * offsets_.size() + 6;
    }
    Block build() &&;

private:
    std::size_t block_size_;
    std::size_t max_len_;
    ByteVec data_;
    std::vector<std::uint16_t> offsets_;
    ByteVec first_key_;
    bool large_ = false;
};

// The shared-prefix length of `key` against the block's first key: 0 when one is a
// prefix of the other, at most 255.
std::size_t shared_prefix_len(ByteSpan first_key, ByteSpan key) noexcept;

}  // namespace vesk
