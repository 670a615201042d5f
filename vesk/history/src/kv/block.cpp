/*
 * Packs key/value pairs into the payload of a block and reads them back from it. A normal payload
 * is the entries, then a table of 16-bit offsets, then a 16-bit count; the first key is kept
 * outside it, and later keys may borrow a prefix from that key. A value over the builder's block
 * size gets a large block, whose payload is that value alone. BlockBuilder collects pairs until
 * one is refused, build turns them into a Block, and encode appends the compressed payload and a
 * checksum to a buffer. decode goes the other way and checks the entry table once, so that the
 * accessors can index it without checks.
 */
#include "vesk/history/kv/block.hpp"

#include "vesk/history/codec/checksum.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {
// Little-endian, so bytes 34 12 (hex) read as 0x1234. Two readable bytes at p are the caller's
// duty.
std::uint16_t read_u16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void write_u16(ByteVec& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void write_u32le(ByteVec& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

// The result is stored in one byte, hence the stop at 255. When either key is wholly a prefix of
// the other the result is 0, and the entry then holds its full key: "abcd" and "abxy" give 2, but
// "abcd" and "ab" give 0.
std::size_t shared_prefix_len(ByteSpan first_key, ByteSpan key) noexcept {
    std::size_t shorter = std::min(first_key.size(), key.size());
    for (std::size_t i = 0;; ++i) {
        if (i == shorter) return 0;
        if (i == 255) return 255;
        if (first_key[i] != key[i]) return i;
    }
}

Block Block::large(SharedBytes key, SharedBytes value) {
    Block b;
    b.large_ = true;
    b.payload_ = std::move(value);
    b.first_key_ = std::move(key);
    return b;
}

namespace {

// Compares two keys held as a prefix of `first` followed by a suffix, without building them.
std::strong_ordering compare_split_keys(ByteSpan first, std::size_t a_prefix, ByteSpan a_suffix, std::size_t b_prefix,
                                        ByteSpan b_suffix) noexcept {
    const std::size_t a_len = a_prefix + a_suffix.size();
    const std::size_t b_len = b_prefix + b_suffix.size();
    const std::size_t n = std::min(a_len, b_len);
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint8_t x = j < a_prefix ? first[j] : a_suffix[j - a_prefix];
        const std::uint8_t y = j < b_prefix ? first[j] : b_suffix[j - b_prefix];
        if (x != y) return x <=> y;
    }
    return a_len <=> b_len;
}

}  // namespace

// Uses a decompressor for this one call. The other overload lets a caller keep one, with its
// contexts and buffer, across many blocks.
Result<Block> Block::decode(SharedBytes stored, bool is_large, CompressionType type, SharedBytes first_key) {
    Decompressor decompressor;
    return decode(std::move(stored), is_large, type, std::move(first_key), decompressor);
}

Result<Block> Block::decode(SharedBytes stored, bool is_large, CompressionType type, SharedBytes first_key,
                            Decompressor& decompressor) {
    auto invalid = [] { return fail(VeskError::decode_error("Invalid bytes")); };
    if (stored.size() < 4) return invalid();
    // The last four bytes are the trailer that encode appends, not part of the payload.
    SharedBytes body = stored.slice(0, stored.size() - 4);
    SharedBytes payload;
    if (type == CompressionType::None) {
        if (body.size() > (is_large ? kLargeBlockCap : kNormalBlockCap)) return invalid();
        payload = body;
    } else {
        ByteVec out;
        auto ok = decompressor.decompress(out, body, type, is_large ? kLargeBlockCap : kNormalBlockCap);
        if (!ok.has_value()) return fail(ok.error());
        payload = SharedBytes(std::move(out));
    }
    Block b;
    b.first_key_ = std::move(first_key);
    // Kept with its type so that encode can write the same bytes again without compressing.
    b.stored_ = std::move(stored);
    b.stored_type_ = type;
    if (is_large) {
        b.large_ = true;
        b.payload_ = std::move(payload);
        return b;
    }
    if (payload.size() < 2) return invalid();
    std::size_t count = read_u16(payload.data() + payload.size() - 2);
    // Also keeps the subtraction below from wrapping. A 10-byte payload with count 3 passes with 2
    // bytes of entries; with count 5 it would need 12 bytes and is refused.
    if (count == 0 || payload.size() < 2 + 2 * count) return invalid();
    std::size_t entries_len = payload.size() - 2 - 2 * count;
    b.payload_ = std::move(payload);
    b.entries_len_ = entries_len;
    b.count_ = count;
    // Every entry must lie inside the entries and hold its header and suffix, and the
    // keys must rise strictly: lookups and rewrites of the table rely on their order.
    if (b.offset(0) != 0) return invalid();
    const std::uint8_t* entries = b.payload_.data();
    const ByteSpan first = b.first_key_.span();
    ByteSpan prev_suffix;
    // Entry 0 has no key in the payload, so it enters the comparison as the whole first key with
    // an empty suffix.
    std::size_t prev_prefix = first.size();
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t from = b.offset(i);
        std::size_t to = i + 1 < count ? b.offset(i + 1) : entries_len;
        if (from > to || to > entries_len) return invalid();
        if (i == 0) continue;
        // The header is one prefix byte and a two-byte suffix length; this must hold before either
        // is read.
        if (to - from < 3) return invalid();
        std::size_t prefix = entries[from];
        std::size_t suffix = read_u16(entries + from + 1);
        if (prefix > b.first_key_.size() || to - from - 3 < suffix) return invalid();
        const ByteSpan cur_suffix(entries + from + 3, suffix);
        // Equal keys fail as well as falling ones.
        if (compare_split_keys(first, prev_prefix, prev_suffix, prefix, cur_suffix) >= 0) {
            return fail(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
        }
        prev_prefix = prefix;
        prev_suffix = cur_suffix;
    }
    return b;
}

std::size_t Block::offset(std::size_t i) const noexcept { return read_u16(payload_.data() + entries_len_ + 2 * i); }

// Does no bounds checks and must not be called on a large block, which has no offset table. A
// value has no stored length: it runs to the next entry's offset, or to the end of the entries.
// With an entry at 10, a 4-byte suffix and the next entry at 25, the value is bytes 17 to 25, end
// excluded.
Block::EntryView Block::entry(std::size_t i) const noexcept {
    EntryView v;
    std::size_t from = offset(i);
    std::size_t to = i + 1 < count_ ? offset(i + 1) : entries_len_;
    if (i == 0) {
        v.value_from = from;
        v.value_to = to;
        return v;
    }
    const std::uint8_t* entries = payload_.data();
    v.prefix = entries[from];
    std::size_t suffix = read_u16(entries + from + 1);
    v.suffix = ByteSpan(entries + from + 3, suffix);
    v.value_from = from + 3 + suffix;
    v.value_to = to;
    return v;
}

SharedBytes Block::key_at(std::size_t i) const {
    if (large_ || i == 0) return first_key_;
    EntryView e = entry(i);
    // Without a borrowed prefix the whole key lies in one piece in the payload; otherwise the two
    // parts must be joined.
    if (e.prefix == 0) {
        std::size_t at = static_cast<std::size_t>(e.suffix.data() - payload_.data());
        return payload_.slice(at, at + e.suffix.size());
    }
    ByteVec key(first_key_.data(), first_key_.data() + e.prefix);
    key.insert(key.end(), e.suffix.begin(), e.suffix.end());
    return SharedBytes(std::move(key));
}

// Orders the entry's key against `key` without joining its parts. The suffix matters only if `key`
// starts with the whole borrowed prefix: for "app" + "x" against "apple", the heads match and "x"
// against "le" gives greater.
std::strong_ordering Block::compare_key_at(std::size_t i, ByteSpan key) const noexcept {
    if (large_ || i == 0) return SharedBytes::compare(first_key_, key);
    EntryView e = entry(i);
    ByteSpan head = first_key_.span().first(e.prefix);
    auto c = SharedBytes::compare(head, key.first(std::min(key.size(), head.size())));
    if (c != 0) return c;
    if (key.size() < head.size()) return std::strong_ordering::greater;
    return SharedBytes::compare(e.suffix, key.subspan(head.size()));
}

SharedBytes Block::value_at(std::size_t i) const {
    if (large_) return payload_;
    EntryView e = entry(i);
    return payload_.slice(e.value_from, e.value_to);
}

bool Block::has_empty_value() const {
    if (large_) return payload_.empty();
    for (std::size_t i = 0; i < count_; ++i) {
        EntryView e = entry(i);
        if (e.value_from == e.value_to) return true;
    }
    return false;
}

// Appends to `out` and returns the type really used, which may differ from the one asked for. The
// caller must keep it, because decode takes it as an argument and the bytes appended here do not
// add it.
CompressionType Block::encode(ByteVec& out, CompressionType type, int level, bool favor_decode_speed) const {
    if (stored_.has_value() && stored_type_ == type) {
        out.insert(out.end(), stored_->span().begin(), stored_->span().end());
        return type;
    }
    const ByteSpan payload = payload_.span();
    std::size_t start = out.size();
    if (payload.size() < kCompressFromBytes) type = CompressionType::None;
    CompressionType used = type;
    compress(out, payload, type, level, favor_decode_speed);
    // Compression that made the payload larger is undone; an equal size is kept.
    if (type != CompressionType::None && out.size() - start > payload.size()) {
        out.resize(start);
        out.insert(out.end(), payload.begin(), payload.end());
        used = CompressionType::None;
    }
    // Covers the bytes as stored, after compression, and starts at `start` to leave out what `out`
    // held before.
    std::uint32_t sum = xxhash32(ByteSpan(out.data() + start, out.size() - start));
    write_u32le(out, sum);
    return used;
}

// On false nothing was added, and the pair belongs in another block. Order is not checked here,
// but decode refuses keys that do not rise strictly, so callers must add them ascending and
// without duplicates.
bool BlockBuilder::add(ByteSpan key, ByteSpan value) {
    if (empty()) {
        first_key_.assign(key.begin(), key.end());
        if (value.size() > block_size_) {
            large_ = true;
            data_.assign(value.begin(), value.end());
            return true;
        }
        offsets_.push_back(0);
        data_.insert(data_.end(), value.begin(), value.end());
        return true;
    }
    if (large_) return false;
    // An upper estimate, as it counts the key before its shared prefix is dropped. With 100 bytes
    // of data, 3 offsets, a 20-byte key and a 50-byte value it gives 185.
    if (data_.size() + 2 * offsets_.size() + 6 + key.size() + value.size() + 3 > max_len_) return false;
    offsets_.push_back(static_cast<std::uint16_t>(data_.size()));
    std::size_t p = shared_prefix_len(first_key_, key);
    data_.push_back(static_cast<std::uint8_t>(p));
    write_u16(data_, static_cast<std::uint16_t>(key.size() - p));
    data_.insert(data_.end(), key.begin() + static_cast<std::ptrdiff_t>(p), key.end());
    data_.insert(data_.end(), value.begin(), value.end());
    return true;
}

Block BlockBuilder::build() && {
    if (large_) return Block::large(SharedBytes(std::move(first_key_)), SharedBytes(std::move(data_)));
    // The entries grow into the whole payload in place.
    Block b;
    // Must be taken before the table is appended to data_, since offset finds the table at this
    // position.
    b.entries_len_ = data_.size();
    b.count_ = offsets_.size();
    for (auto o : offsets_) write_u16(data_, o);
    write_u16(data_, static_cast<std::uint16_t>(offsets_.size()));
    b.payload_ = SharedBytes(std::move(data_));
    b.first_key_ = SharedBytes(std::move(first_key_));
    return b;
}

}  // namespace vesk
