#pragma once
// The engine's ordered byte-string key-value store. `KvStore` is the interface its
// owners hold (behind their own lock); `MemKvStore` keeps recent writes in an ordered
// in-memory table over imported sorted tables, the newest last. An empty value marks a
// deleted key and is never returned by a read.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ve_core/expected.hpp"
#include "vesk/history/kv/iter.hpp"
#include "vesk/history/kv/shared_bytes.hpp"
#include "vesk/history/kv/sstable.hpp"
#include "vesk/primitives/error.hpp"

namespace vesk {

// A double-ended scan over a store; it borrows the store and is used up under its lock.
class KvScan {
public:
    virtual ~KvScan() = default;
    virtual KvStep next() = 0;
    virtual KvStep next_back() = 0;
};

class KvStore {
public:
    virtual ~KvStore() = default;

    virtual std::string debug() const = 0;
    virtual Result<std::optional<SharedBytes>> get(ByteSpan key) const = 0;
    // An empty value deletes.
    virtual void set(ByteSpan key, SharedBytes value) = 0;
    // Sets `value` when the visible value equals `expected` (both absent, or equal bytes).
    virtual Result<bool> compare_and_swap(ByteSpan key, std::optional<ByteSpan> expected, SharedBytes value) = 0;
    // The visible value before the removal.
    virtual Result<std::optional<SharedBytes>> remove(ByteSpan key) = 0;
    virtual Result<bool> contains_key(ByteSpan key) const = 0;
    // Every key with a visible value inside the bounds, once. The start must not lie
    // after the end, and equal bounds must not both be excluded.
    virtual Result<std::unique_ptr<KvScan>> scan(const Bound& start, const Bound& end) const = 0;
    // The same entries for a caller that reads each one once and keeps what it needs (a
    // whole-store load): a store may then leave its caches as they were, so they keep
    // serving point reads and a large load does not hold every block it decoded.
    virtual Result<std::unique_ptr<KvScan>> scan_once(const Bound& start, const Bound& end) const {
        return scan(start, end);
    }
    virtual Result<std::size_t> len() const = 0;
    Result<bool> is_empty() const {
        auto n = len();
        if (!n.has_value()) return fail(n.error());
        return *n == 0;
    }
    // Key and value bytes of the in-memory table (deletion marks included) plus every
    // table's bytes: an estimate, not a count of visible data.
    virtual std::uint64_t size() const = 0;
    // The whole visible content as one table's bytes; empty when nothing is visible.
    virtual Result<SharedBytes> export_all() = 0;
    // Adds a table as the newest; a failure leaves the store as it was and is reported
    // by its display text.
    ve_core::expected<bool, std::string> import_all(SharedBytes bytes) {
        auto r = import_all_checked(std::move(bytes));
        if (!r.has_value()) return ve_core::unexpected(r.error().display());
        return true;
    }
    // The same, keeping the engine error.
    virtual Result<bool> import_all_checked(SharedBytes bytes) = 0;
    virtual std::shared_ptr<KvStore> clone_store() const = 0;
};

// What the last export did with blocks (for callers measuring reuse).
struct KvExportStats {
    std::uint64_t blocks_encoded = 0;
    std::uint64_t blocks_reused = 0;
    bool rebuilt = false;
};

class MemKvStore final : public KvStore {
public:
    using MemTable = std::map<SharedBytes, SharedBytes, BytesLess>;

    MemKvStore() = default;
    MemKvStore(std::size_t block_size, CompressionType type, bool should_encode_none)
        : block_size_(block_size), compression_type_(type), should_encode_none_(should_encode_none) {}

    std::string debug() const override;
    Result<std::optional<SharedBytes>> get(ByteSpan key) const override;
    void set(ByteSpan key, SharedBytes value) override;
    Result<bool> compare_and_swap(ByteSpan key, std::optional<ByteSpan> expected, SharedBytes value) override;
    Result<std::optional<SharedBytes>> remove(ByteSpan key) override;
    Result<bool> contains_key(ByteSpan key) const override;
    Result<std::unique_ptr<KvScan>> scan(const Bound& start, const Bound& end) const override;
    Result<std::unique_ptr<KvScan>> scan_once(const Bound& start, const Bound& end) const override;
    Result<std::size_t> len() const override;
    std::uint64_t size() const override;
    Result<SharedBytes> export_all() override;
    Result<bool> import_all_checked(SharedBytes bytes) override;
    std::shared_ptr<KvStore> clone_store() const override;

    const MemTable& mem_table() const noexcept { return mem_table_; }
    const std::vector<std::shared_ptr<const SsTable>>& ss_table() const noexcept { return ss_table_; }
    const KvExportStats& last_export_stats() const noexcept { return stats_; }

    // The LZ4 level of the blocks this store writes from now on.
    void set_compression_level(int level) noexcept { compression_level_ = level; }
    int compression_level() const noexcept { return compression_level_; }
    // Whether the blocks of entries this store writes from now on favour decompression
    // speed (a scan decompresses every one), at the price of a slower export.
    void set_favor_decode_speed(bool favor) noexcept { favor_decode_speed_ = favor; }
    bool favor_decode_speed() const noexcept { return favor_decode_speed_; }

    // Whether the tables of this store drop a decoded block from their cache once each
    // of its entries was got (SsTable::set_release_read_blocks), from the next table it
    // imports or writes on (and in its clones).
    void set_release_read_blocks(bool release) noexcept { release_read_blocks_ = release; }
    bool release_read_blocks() const noexcept { return release_read_blocks_; }

    // The scan, keeping deletion marks (what an export over several tables writes);
    // without `fill_cache` the blocks it decodes stay out of the tables' caches.
    Result<std::unique_ptr<KvScan>> scan_raw(const Bound& start, const Bound& end, bool keep_empty,
                                             bool fill_cache = true) const;

private:
    Result<SharedBytes> export_merged_one_table(SsTableBuilder& builder) const;

    MemTable mem_table_;
    std::vector<std::shared_ptr<const SsTable>> ss_table_;
    std::size_t block_size_ = 4096;
    CompressionType compression_type_ = CompressionType::LZ4;
    int compression_level_ = kFastCompressionLevel;
    bool favor_decode_speed_ = false;
    bool should_encode_none_ = false;
    bool release_read_blocks_ = false;
    KvExportStats stats_;
};

}  // namespace vesk
