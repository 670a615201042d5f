/*
 * Reads and writes a sorted table: a five-byte header, data blocks, a list of block metas with its
 * checksum and, in the last four bytes, the offset of that list. SsTable::import_all() checks the
 * list and keeps the bytes; blocks are decoded when a read reaches them, and BlockCache keeps
 * recent ones. Lookups choose a block by the first keys in the metas and then search inside it.
 * SsTableBuilder takes entries or whole stored blocks in strictly rising key order, and build()
 * writes the list and reads the result back through import_all().
 */
#include "vesk/history/kv/sstable.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vesk/history/codec/checksum.hpp"
#include "vesk/history/kv/block_boundary.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

constexpr std::uint8_t kMagic[4] = {'V', 'E', 'S', 'K'};
// Version 1 tables may hold values written as decimal runs (decimal_run.hpp), version 2
// tables Zstandard blocks too; older readers refuse them here, up front, rather than
// deep inside a lazy read.
constexpr std::uint8_t kSchemaVersion = 2;
constexpr std::size_t kFirstBlockOffset = 5;
constexpr std::uint64_t kMaxTableLen = 0xFFFFFFFFull;

// Put together byte by byte, so neither alignment nor the machine's byte order matters: 01 02 00
// 00 reads as 513.
std::uint32_t read_u32le(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t read_u16le(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void write_u32le(ByteVec& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void write_u16le(ByteVec& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

VeskError invalid_bytes() { return VeskError::decode_error("Invalid bytes"); }

}  // namespace

// --- cache ---

BlockCache::BlockCache(std::size_t capacity, std::size_t block_count)
    : per_shard_(std::max<std::size_t>(1, capacity / kShards)), block_count_(block_count), shards_(new Shard[kShards]) {}

// Joins the slot's neighbours, or moves the shard's newest or oldest end where there is no
// neighbour. The block and the held count are left to the caller, who must hold the shard's mutex.
void BlockCache::unlink(Shard& s, std::uint32_t at) noexcept {
    Slot& slot = s.slots[at];
    if (slot.newer != kNone) {
        s.slots[slot.newer].older = slot.older;
    } else {
        s.newest = slot.older;
    }
    if (slot.older != kNone) {
        s.slots[slot.older].newer = slot.newer;
    } else {
        s.oldest = slot.newer;
    }
    slot.newer = kNone;
    slot.older = kNone;
}

// The slot must not be linked already. In an empty list it becomes the oldest as well as the
// newest.
void BlockCache::push_newest(Shard& s, std::uint32_t at) noexcept {
    Slot& slot = s.slots[at];
    slot.newer = kNone;
    slot.older = s.newest;
    if (s.newest != kNone) s.slots[s.newest].newer = at;
    s.newest = at;
    if (s.oldest == kNone) s.oldest = at;
}

// The marks belong to one cached block, so they go whenever the slot's block is dropped or
// replaced; stale marks would release a later block too early.
void BlockCache::forget_reads(Slot& slot) noexcept {
    slot.read_many.reset();
    slot.read_few = 0;
    slot.unread = 0;
    slot.noted = false;
}

// Marks an entry as read and drops the block from the cache once all its entries have been read
// and nobody else holds its bytes. held is the number of holds on the buffer that the caller
// accounts for. If there are more, the block stays, and a later read of any of its entries tests
// again.
void BlockCache::note_entry_read(std::size_t index, std::size_t entry, std::uint64_t held) {
    if (index >= block_count_) return;
    // Blocks are dealt out over the shards, each with its own lock. If there were 8, block 19
    // would be slot 2 of shard 3.
    Shard& s = shards_[index % kShards];
    const auto at = static_cast<std::uint32_t>(index / kShards);
    std::lock_guard lock(s.mutex);
    if (s.slots.empty() || !s.slots[at].block) return;
    Slot& slot = s.slots[at];
    const std::size_t len = slot.block->len();
    if (entry >= len) return;
    if (!slot.noted) {
        // Up to 64 entries fit in the single word. 130 entries take (130 + 63) / 64 = 3 words, and
        // entry 70 is then bit 6 of word 1. The array starts zeroed.
        if (len > 64) slot.read_many = std::make_unique<std::uint64_t[]>((len + 63) / 64);
        slot.unread = static_cast<std::uint32_t>(len);
        slot.noted = true;
    }
    std::uint64_t& word = len > 64 ? slot.read_many[entry / 64] : slot.read_few;
    const std::uint64_t bit = std::uint64_t{1} << (entry % 64);
    if ((word & bit) == 0) {
        word |= bit;
        --slot.unread;
    }
    // The block's own hold on its buffer and the reader's.
    if (slot.unread > 0 || slot.block->payload_holders() > held + 1) return;
    unlink(s, at);
    slot.block = BlockRef();
    forget_reads(slot);
    --s.held;
}

std::optional<BlockRef> BlockCache::get(std::size_t index) {
    if (index >= block_count_) return std::nullopt;
    Shard& s = shards_[index % kShards];
    const auto at = static_cast<std::uint32_t>(index / kShards);
    std::lock_guard lock(s.mutex);
    if (s.slots.empty() || !s.slots[at].block) return std::nullopt;
    if (s.newest != at) {
        unlink(s, at);
        push_newest(s, at);
    }
    return s.slots[at].block;
}

void BlockCache::put(std::size_t index, BlockRef block) {
    if (index >= block_count_) return;
    Shard& s = shards_[index % kShards];
    const auto at = static_cast<std::uint32_t>(index / kShards);
    std::lock_guard lock(s.mutex);
    // Slots are made at the first put; until then get() and note_entry_read() find none and
    // return. The division rounds up so the last blocks have a place: 20 blocks over 8 shards
    // would need 3 slots each.
    if (s.slots.empty()) s.slots.resize((block_count_ + kShards - 1) / kShards);
    Slot& slot = s.slots[at];
    // Two readers can decode the same block at once and both put it. The second replaces the
    // first, and held stays as it is because the slot was already counted.
    if (slot.block) {
        slot.block = std::move(block);
        forget_reads(slot);
        if (s.newest != at) {
            unlink(s, at);
            push_newest(s, at);
        }
        return;
    }
    slot.block = std::move(block);
    push_newest(s, at);
    // per_shard_ is at least 1, so a shard over its limit holds two or more blocks and the oldest
    // is not the one just added.
    if (++s.held > per_shard_) {
        const std::uint32_t victim = s.oldest;
        unlink(s, victim);
        s.slots[victim].block = BlockRef();
        forget_reads(s.slots[victim]);
        --s.held;
    }
}

// --- import ---

Result<SsTable> SsTable::import_all(SharedBytes bytes, bool check_checksum) {
    const std::size_t len = bytes.size();
    const std::uint8_t* d = bytes.data();
    if (len < 9) return fail(VeskError::decode_error("Invalid sstable bytes"));
    if (std::memcmp(d, kMagic, 4) != 0) return fail(VeskError::decode_error("Invalid magic number"));
    if (d[4] > kSchemaVersion) {
        return fail(VeskError::decode_error(fmt::format(
            "Invalid schema version {}, current support max version is {}", d[4], kSchemaVersion)));
    }
    const std::size_t end = len - 4;  // where the meta offset field starts
    std::size_t meta_offset = read_u32le(d + end);
    if (meta_offset >= end || end - meta_offset < 4) return fail(invalid_bytes());
    std::uint32_t count = read_u32le(d + meta_offset);
    std::size_t after_count = meta_offset + 4;
    if (count > kMaxTableBlocks || end - after_count < 4) return fail(invalid_bytes());
    // A meta takes at least 7 bytes: offset 4, key length 2, flags 1. The product is 64-bit so
    // that it cannot wrap, and the test keeps a false count from reserving far more than the bytes
    // could hold.
    if (std::uint64_t{7} * count > end - 4 - after_count) return fail(invalid_bytes());
    // Covers the metas but not their count; the last 8 bytes are this checksum and the meta
    // offset.
    std::uint32_t computed = xxhash32(ByteSpan(d + after_count, len - 8 - after_count));

    std::vector<BlockMeta> metas;
    metas.reserve(count);
    std::size_t pos = after_count;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The tests in this loop compare against end - pos, and pos does not pass end, so the
        // subtractions cannot wrap.
        if (end - pos < 7 + 4) return fail(invalid_bytes());
        BlockMeta m;
        m.offset = read_u32le(d + pos);
        std::size_t klen = read_u16le(d + pos + 4);
        pos += 6;
        if (end - pos < klen + 1) return fail(invalid_bytes());
        m.first_key = bytes.slice(pos, pos + klen);
        pos += klen;
        // The top bit marks a large block and the low seven give the compression type: 0x82 is a
        // large block of type 2.
        std::uint8_t flags = d[pos++];
        m.is_large = (flags & 0x80) != 0;
        std::uint8_t ctype = flags & 0x7F;
        if (ctype >= 3) return fail(VeskError::decode_error(fmt::format("Invalid compression type: {}", ctype)));
        m.compression_type = static_cast<CompressionType>(ctype);
        // A large block has one entry, so its first key serves for both ends and no last key is
        // stored.
        if (!m.is_large) {
            if (end - pos < 2) return fail(invalid_bytes());
            std::size_t llen = read_u16le(d + pos);
            pos += 2;
            if (end - pos < llen) return fail(invalid_bytes());
            m.last_key = bytes.slice(pos, pos + llen);
            pos += llen;
        }
        metas.push_back(std::move(m));
    }
    if (end - pos < 4) return fail(invalid_bytes());
    if (read_u32le(d + pos) != computed) return fail(VeskError::of(VeskError::Kind::DecodeChecksumMismatchError));

    // The blocks must tile the data area exactly: the first at 5, each at least its
    // checksum long, the last ending at the metas.
    if (metas.empty()) {
        if (meta_offset != kFirstBlockOffset) return fail(invalid_bytes());
    } else {
        if (metas.front().offset != kFirstBlockOffset) return fail(invalid_bytes());
        for (std::size_t i = 0; i < metas.size(); ++i) {
            std::size_t from = metas[i].offset;
            std::size_t to = i + 1 < metas.size() ? metas[i + 1].offset : meta_offset;
            if (to < from || to - from < 4) return fail(invalid_bytes());
        }
    }
    // Block key ranges must rise strictly, each block's first key at most its last:
    // lookups find blocks by them, and a rewrite of the table copies blocks by them.
    for (std::size_t i = 0; i < metas.size(); ++i) {
        const BlockMeta& m = metas[i];
        if (m.last_key.has_value() && SharedBytes::compare(m.first_key, *m.last_key) > 0)
            return fail(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
        // Ranges b..f and f..k are refused, since f would belong to two blocks.
        if (i > 0 && SharedBytes::compare(m.first_key, metas[i - 1].end_key()) <= 0)
            return fail(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
    }
    if (check_checksum) {
        for (std::size_t i = 0; i < metas.size(); ++i) {
            std::size_t from = metas[i].offset;
            std::size_t to = i + 1 < metas.size() ? metas[i + 1].offset : meta_offset;
            std::uint32_t stored = read_u32le(d + to - 4);
            if (xxhash32(ByteSpan(d + from, to - 4 - from)) != stored) {
                return fail(VeskError::of(VeskError::Kind::DecodeChecksumMismatchError));
            }
        }
    }

    SsTable t;
    if (!metas.empty()) {
        t.first_key_ = metas.front().first_key;
        t.last_key_ = metas.back().end_key();
    }
    t.data_ = std::move(bytes);
    t.meta_ = std::move(metas);
    t.meta_offset_ = static_cast<std::uint32_t>(meta_offset);
    // The count comes from t.meta_, since metas has been moved from by now.
    t.cache_ = std::make_shared<BlockCache>(kBlockCacheCapacity, t.meta_.size());
    t.stats_ = std::make_shared<Stats>();
    t.decompressor_ = std::make_shared<SharedDecompressor>();
    return t;
}

// The copy still shares the decompressor with this table; only the cache and the counters are new.
SsTable SsTable::with_fresh_cache() const {
    SsTable t = *this;
    t.cache_ = std::make_shared<BlockCache>(kBlockCacheCapacity, meta_.size());
    t.stats_ = std::make_shared<Stats>();
    return t;
}

// --- reads ---

Result<BlockRef> SsTable::read_block(std::size_t index) const {
    if (auto hit = cache_->get(index)) return std::move(*hit);
    // A large value may need the streaming decoder, whose window the shared context
    // would then hold for as long as the table lives.
    if (decompressor_ != nullptr && index < meta_.size() && !meta_[index].is_large) {
        // If another thread has the shared decompressor, this read uses one of its own and does
        // not wait.
        std::unique_lock held(decompressor_->mutex, std::try_to_lock);
        if (held.owns_lock()) return read_block(index, decompressor_->decompressor);
    }
    Decompressor own;
    return read_block(index, own);
}

Result<BlockRef> SsTable::read_block(std::size_t index, Decompressor& decompressor, bool keep) const {
    if (index >= meta_.size()) return fail(invalid_bytes());
    // SsTableIter calls this overload directly with its own decompressor, so the cache is asked
    // here as well. keep only governs storing: when it is false, a block already cached is still
    // used.
    if (auto hit = cache_->get(index)) return std::move(*hit);
    const BlockMeta& m = meta_[index];
    std::size_t to = index + 1 < meta_.size() ? meta_[index + 1].offset : meta_offset_;
    auto block = Block::decode(data_.slice(m.offset, to), m.is_large, m.compression_type, m.first_key, decompressor);
    if (!block.has_value()) return fail(block.error());
    // The block's keys must stay inside the range its meta gave the lookups.
    if (m.last_key.has_value() && block->compare_key_at(block->len() - 1, m.last_key->span()) != 0)
        return fail(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
    stats_->decodes.fetch_add(1, std::memory_order_relaxed);
    BlockRef ref = BlockRef::make(std::move(*block));
    if (keep) cache_->put(index, ref);
    return ref;
}

SharedBytes SsTable::stored_block(std::size_t index) const {
    if (index >= meta_.size()) return SharedBytes();
    const std::size_t to = index + 1 < meta_.size() ? meta_[index + 1].offset : meta_offset_;
    return data_.slice(meta_[index].offset, to);
}

// Finds the first block that starts after the key and steps back by one. With first keys b, f, k,
// key g ends at lo = 2 and gives block 1. A key before b gives block 0 as well, so callers must
// still compare keys.
std::size_t SsTable::locate_block(ByteSpan key) const noexcept {
    // The last block whose first key ≤ key.
    std::size_t lo = 0;
    std::size_t hi = meta_.size();
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (SharedBytes::compare(meta_[mid].first_key, key) <= 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo == 0 ? 0 : lo - 1;
}

// Sets block and index only when the key lies within the table's range and the block could be
// read. A missing key is an empty optional, not an error.
Result<std::optional<std::size_t>> SsTable::find_entry(ByteSpan key, BlockRef& block, std::size_t& index) const {
    if (meta_.empty()) return std::optional<std::size_t>();
    if (SharedBytes::compare(key, first_key_) < 0 || SharedBytes::compare(key, last_key_) > 0) {
        return std::optional<std::size_t>();
    }
    index = locate_block(key);
    auto b = read_block(index);
    if (!b.has_value()) return fail(b.error());
    block = std::move(*b);
    std::size_t lo = 0;
    std::size_t hi = block->len();
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (block->compare_key_at(mid, key) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // A key in the gap after this block leaves lo at len(), hence the bounds test first.
    if (lo < block->len() && block->compare_key_at(lo, key) == 0) return std::optional<std::size_t>(lo);
    return std::optional<std::size_t>();
}

Result<std::optional<SharedBytes>> SsTable::get(ByteSpan key) const {
    BlockRef block;
    std::size_t index = 0;
    auto at = find_entry(key, block, index);
    if (!at.has_value()) return fail(at.error());
    if (!at->has_value()) return std::optional<SharedBytes>();
    std::optional<SharedBytes> value(block->value_at(**at));
    // The 1 counts the value just taken, so the value must be fetched before this call.
    if (release_read_blocks_) cache_->note_entry_read(index, **at, 1);
    return value;
}

// True also for a key stored with an empty value, which MemKvStore treats as removed.
Result<bool> SsTable::contains_key(ByteSpan key) const {
    BlockRef block;
    std::size_t index = 0;
    auto at = find_entry(key, block, index);
    if (!at.has_value()) return fail(at.error());
    return at->has_value();
}

// --- builder ---

SsTableBuilder::SsTableBuilder(std::size_t block_size, CompressionType type, bool should_encode_none)
    : block_size_(block_size),
      type_(type),
      should_encode_none_(should_encode_none),
      current_(block_size, max_block_len(block_size)) {
    VESK_CHECK(block_size < 65536, "block size must stay below 65536");
    out_.reserve(4096);
    for (std::uint8_t b : kMagic) out_.push_back(b);
    out_.push_back(kSchemaVersion);
}

Result<bool> SsTableBuilder::add(ByteSpan key, ByteSpan value) {
    if (key.size() > kMaxKeyLen) return fail(VeskError::unknown("sorted table key longer than 65535 bytes"));
    if (prev_key_.has_value() && SharedBytes::compare(key, *prev_key_) <= 0) {
        return fail(VeskError::unknown("sorted table keys must arrive in strictly ascending order"));
    }
    if (value.size() > kLargeBlockCap) {
        return fail(VeskError::unknown(fmt::format("sorted table value of {} bytes exceeds the {}-byte (256 MiB) limit",
                                                   value.size(), kLargeBlockCap)));
    }
    // Noted before an empty value may be dropped, so skipped keys still count for the order.
    prev_key_ = ByteVec(key.begin(), key.end());
    if (value.empty() && !should_encode_none_) return true;
    // A large value stands alone whatever came before it.
    if (value.size() > block_size_) finish_block();
    // A refused entry closes the block and goes into a fresh one, which must take it.
    if (!current_.add(key, value)) {
        finish_block();
        bool taken = current_.add(key, value);
        VESK_CHECK(taken, "assertion failed: self.block_builder.add(&key, &value)");
    }
    last_key_ = SharedBytes::copy_of(key);
    // The cut is decided from the entry, the size so far and block_size_, which is what lets
    // export_merged_one_table() copy unchanged blocks.
    if (current_.is_large() || ends_block(key, value.size(), current_.estimated_size(), block_size_)) finish_block();
    return true;
}

void SsTableBuilder::write_block(const Block& block, const SharedBytes& last_key) {
    BlockMeta m;
    // Taken before encode() appends to out_. A clamped offset does not get out, because build()
    // refuses tables of that length.
    m.offset = static_cast<std::uint32_t>(std::min<std::size_t>(out_.size(), UINT32_MAX));
    m.is_large = block.is_large();
    m.first_key = block.first_key();
    if (!block.is_large()) m.last_key = last_key;
    ++blocks_encoded_;
    // A large value is one entry, read when it is asked for: its level stays.
    const bool favor = favor_decode_speed_ && !block.is_large();
    // The meta records the type encode() returns, which need not be the one asked for. max()
    // raises a low level for decode speed but leaves a higher one alone.
    m.compression_type = block.encode(out_, type_, favor ? std::max(level_, kDecodeSpeedCompressionLevel) : level_, favor);
    metas_.push_back(std::move(m));
}

void SsTableBuilder::finish_block() {
    if (current_.empty()) return;
    // A fresh builder takes the place of the full one before that is consumed, so current_ is
    // ready for the next entry.
    BlockBuilder full = std::exchange(current_, BlockBuilder(block_size_, max_block_len(block_size_)));
    Block block = std::move(full).build();
    write_block(block, last_key_.value_or(block.first_key()));
    last_key_.reset();
}

bool SsTableBuilder::keeps_stored(const BlockMeta& meta) const noexcept {
    // A small block can be copied only where a new group starts; with entries pending, the
    // grouping could come out differently. A large block stands alone anyway.
    if (!meta.is_large && !current_.empty()) return false;
    // A table that compresses keeps every stored form as it is: a raw payload too small
    // or too dense to shrink, and an unchanged LZ4 block of an older file, which is
    // rewritten only when its entries change.
    return meta.compression_type == type_ || type_ != CompressionType::None;
}

// Callers ask keeps_stored() first. The bytes go in as they are, with their checksum; only the
// offset in the meta is new.
Result<bool> SsTableBuilder::add_stored(const BlockMeta& meta, SharedBytes stored) {
    if (prev_key_.has_value() && SharedBytes::compare(meta.first_key, *prev_key_) <= 0) {
        return fail(VeskError::unknown("sorted table keys must arrive in strictly ascending order"));
    }
    finish_block();
    VESK_CHECK(current_.empty(), "assertion failed: self.block_builder.is_empty()");
    // The end key is noted, not the first, so the next entry must lie past the whole block.
    prev_key_ = meta.end_key().to_vec();
    BlockMeta m;
    m.offset = static_cast<std::uint32_t>(std::min<std::size_t>(out_.size(), UINT32_MAX));
    m.is_large = meta.is_large;
    m.compression_type = meta.compression_type;
    m.first_key = meta.first_key;
    m.last_key = meta.last_key;
    out_.insert(out_.end(), stored.span().begin(), stored.span().end());
    metas_.push_back(std::move(m));
    ++blocks_reused_;
    return true;
}

Result<SsTable> SsTableBuilder::build() && {
    finish_block();
    if (metas_.size() > kMaxTableBlocks) return fail(VeskError::unknown("sorted table holds too many blocks"));
    // Remembered here and written last, so import_all() can find the list from the end of the
    // bytes.
    std::size_t meta_offset = out_.size();
    write_u32le(out_, static_cast<std::uint32_t>(metas_.size()));
    std::size_t metas_from = out_.size();
    for (const auto& m : metas_) {
        write_u32le(out_, m.offset);
        write_u16le(out_, static_cast<std::uint16_t>(m.first_key.size()));
        out_.insert(out_.end(), m.first_key.span().begin(), m.first_key.span().end());
        out_.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(m.compression_type) | (m.is_large ? 0x80 : 0)));
        if (!m.is_large) {
            write_u16le(out_, static_cast<std::uint16_t>(m.last_key->size()));
            out_.insert(out_.end(), m.last_key->span().begin(), m.last_key->span().end());
        }
    }
    std::uint32_t sum = xxhash32(ByteSpan(out_.data() + metas_from, out_.size() - metas_from));
    write_u32le(out_, sum);
    write_u32le(out_, static_cast<std::uint32_t>(std::min<std::size_t>(meta_offset, UINT32_MAX)));
    // Offsets have 32 bits, and this one test also catches any offset clamped on the way here.
    if (out_.size() >= kMaxTableLen) return fail(VeskError::unknown("sorted table of 4 GiB or more"));

    SsTable t;
    // The new table goes through the same checks as an imported one and gets its metas, cache and
    // decompressor there.
    SharedBytes data(std::move(out_));
    // Keys of the table view its own bytes.
    auto imported = SsTable::import_all(data, false);
    VESK_CHECK(imported.has_value(), "a built table does not read back");
    t = std::move(*imported);
    return t;
}

}  // namespace vesk
