#pragma once
// The sorted block table: "VESK", a schema byte (0 to 2), the blocks in key order, then the
// block count, one meta per block, an xxHash32 of the metas and the metas' offset (all
// little-endian). Tables are immutable; decoded blocks are shared through a per-table
// cache.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "vesk/history/kv/block.hpp"
#include "vesk/history/kv/iter.hpp"
#include "vesk/history/kv/shared_bytes.hpp"
#include "vesk/primitives/error.hpp"

namespace vesk {

inline constexpr std::uint32_t kMaxTableBlocks = 10'000'000;
inline constexpr std::size_t kMaxKeyLen = 65'535;
inline constexpr std::size_t kBlockCacheCapacity = 1u << 20;

struct BlockMeta {
    std::uint32_t offset = 0;
    bool is_large = false;
    CompressionType compression_type = CompressionType::None;
    SharedBytes first_key;
    std::optional<SharedBytes> last_key;  // absent for large-value blocks

    // The last key of a normal block, the key of a large one.
    const SharedBytes& end_key() const noexcept { return last_key.has_value() ? *last_key : first_key; }
};

// A sharded least-recently-used cache of decoded blocks by index, safe for concurrent use.
// Block indexes are dense, so a shard keeps its blocks in one array by index (made on
// its first put) with the recency order threaded through it: a put allocates nothing,
// and dropping the cache frees a few arrays instead of two nodes per block.
class BlockCache {
public:
    // Indexes below `block_count`; at most `capacity` blocks held.
    BlockCache(std::size_t capacity, std::size_t block_count);
    std::optional<BlockRef> get(std::size_t index);
    void put(std::size_t index, BlockRef block);
    // Notes that entry `entry` of the cached block `index` was handed out, to a reader
    // holding `held` slices of the block's buffer. Once every entry was handed out
    // since the block came into the cache, it leaves the cache, unless slices beyond
    // the reader's are alive: dropping it then would free nothing, and a later read
    // would decode a second copy beside the one they hold.
    void note_entry_read(std::size_t index, std::size_t entry, std::uint64_t held);

private:
    static constexpr std::size_t kShards = 16;
    static constexpr std::uint32_t kNone = UINT32_MAX;
    struct Slot {
        BlockRef block;
        std::uint32_t newer = kNone;
        std::uint32_t older = kNone;
        // Entries not handed out yet (set at the first note), and one bit per entry of
        // those that were: in the slot for up to 64 entries, else made at the first note.
        std::uint32_t unread = 0;
        bool noted = false;
        std::uint64_t read_few = 0;
        std::unique_ptr<std::uint64_t[]> read_many;
    };
    struct Shard {
        std::mutex mutex;
        std::vector<Slot> slots;  // block index / kShards
        std::uint32_t newest = kNone;
        std::uint32_t oldest = kNone;
        std::size_t held = 0;
    };
    static void unlink(Shard& s, std::uint32_t at) noexcept;
    static void push_newest(Shard& s, std::uint32_t at) noexcept;
    static void forget_reads(Slot& slot) noexcept;

    std::size_t per_shard_;
    std::size_t block_count_;
    std::unique_ptr<Shard[]> shards_;
};

class SsTable {
public:
    // Checks header, metas, their checksum and the block layout; with `check_checksum`
    // also every block's checksum.
    static Result<SsTable> import_all(SharedBytes bytes, bool check_checksum);

    const SharedBytes& export_all() const noexcept { return data_; }
    // Value stored under `key` (possibly empty), or nothing.
    Result<std::optional<SharedBytes>> get(ByteSpan key) const;
    Result<bool> contains_key(ByteSpan key) const;
    // The decoded block, through the cache.
    // A missed block of entries is decompressed with the table's own decompressor, or
    // with a fresh one while another reader holds that; a large value with a fresh one.
    Result<BlockRef> read_block(std::size_t index) const;
    // The same, decompressing a missed block with the caller's decompressor; a missed
    // block goes into the cache only with `keep` (a walk that reads each block once
    // leaves the cache to point reads, and the blocks it decodes die with their entries).
    Result<BlockRef> read_block(std::size_t index, Decompressor& decompressor, bool keep = true) const;

    const std::vector<BlockMeta>& meta() const noexcept { return meta_; }
    std::size_t block_count() const noexcept { return meta_.size(); }
    // The stored bytes of block `index` (payload and checksum), as they lie in the table.
    SharedBytes stored_block(std::size_t index) const;
    const SharedBytes& first_key() const noexcept { return first_key_; }
    const SharedBytes& last_key() const noexcept { return last_key_; }
    std::uint32_t meta_offset() const noexcept { return meta_offset_; }
    // The same table with a fresh, empty cache.
    SsTable with_fresh_cache() const;
    // Whether a decoded block leaves the cache once `get` has handed out each of its
    // entries (since it was cached) and nobody else holds its bytes: for a store whose
    // readers keep what they get (decoded or copied), so a walk over every entry in
    // any order does not leave every block decoded behind it, while blocks still being
    // read stay cached.
    void set_release_read_blocks(bool release) noexcept { release_read_blocks_ = release; }
    bool release_read_blocks() const noexcept { return release_read_blocks_; }
    // Blocks decoded so far (cache misses).
    std::uint64_t block_decodes() const noexcept { return stats_->decodes.load(std::memory_order_relaxed); }

    // Index of the last block whose first key ≤ key (0 when none).
    std::size_t locate_block(ByteSpan key) const noexcept;

private:
    friend class SsTableBuilder;
    SsTable() = default;
    struct Stats {
        std::atomic<std::uint64_t> decodes{0};
    };
    // Point reads that miss the cache share one frame context: making one costs more
    // than decoding a small block.
    struct SharedDecompressor {
        std::mutex mutex;
        Decompressor decompressor;
    };
    // The entry of `key` in `block`, read from block `index`.
    Result<std::optional<std::size_t>> find_entry(ByteSpan key, BlockRef& block, std::size_t& index) const;

    SharedBytes data_;
    SharedBytes first_key_;
    SharedBytes last_key_;
    std::vector<BlockMeta> meta_;
    std::uint32_t meta_offset_ = 0;
    std::shared_ptr<BlockCache> cache_;
    std::shared_ptr<Stats> stats_;
    std::shared_ptr<SharedDecompressor> decompressor_;
    bool release_read_blocks_ = false;
};

// Builds a table once, from keys in strictly ascending order. Entries are grouped into
// blocks by `ends_block`, so the table is a function of its entries.
class SsTableBuilder {
public:
    // `block_size` must stay below 65,536.
    SsTableBuilder(std::size_t block_size, CompressionType type, bool should_encode_none);

    // Drops an empty value unless `should_encode_none`. Refuses (Unknown error) a key
    // longer than 65,535 bytes, a key not above the previous one, a value over 256 MiB.
    Result<bool> add(ByteSpan key, ByteSpan value);
    // Whether a stored block of a table this builder's grouping wrote, with the same
    // entries and the same entry after it, can be appended by its stored bytes: a
    // large-value block always can; a normal one only where the pending block is empty,
    // since only then would its entries come out grouped as they are stored.
    bool keeps_stored(const BlockMeta& meta) const noexcept;
    // Appends such a block by its stored bytes, without decoding it.
    Result<bool> add_stored(const BlockMeta& meta, SharedBytes stored);
    // Whether any block was written or is pending.
    bool is_empty() const noexcept { return metas_.empty() && current_.empty(); }
    // Refuses a table of 4 GiB or more or more than 10,000,000 blocks.
    Result<SsTable> build() &&;

    void set_compression_level(int level) noexcept { level_ = level; }
    // Whether new blocks of entries (not large values) are compressed favouring
    // decompression speed, at `kDecodeSpeedCompressionLevel` or the set level if higher.
    void set_favor_decode_speed(bool favor) noexcept { favor_decode_speed_ = favor; }
    std::uint64_t blocks_encoded() const noexcept { return blocks_encoded_; }
    std::uint64_t blocks_reused() const noexcept { return blocks_reused_; }

private:
    void finish_block();
    void write_block(const Block& block, const SharedBytes& last_key);

    std::size_t block_size_;
    CompressionType type_;
    int level_ = kFastCompressionLevel;
    bool favor_decode_speed_ = false;
    bool should_encode_none_;
    BlockBuilder current_;
    ByteVec out_;
    std::vector<BlockMeta> metas_;
    std::optional<SharedBytes> last_key_;
    std::optional<ByteVec> prev_key_;
    std::uint64_t blocks_encoded_ = 0;
    std::uint64_t blocks_reused_ = 0;
};

}  // namespace vesk
