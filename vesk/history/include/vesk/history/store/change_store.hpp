#pragma once
// Every change of one history, in blocks of one peer's consecutive changes. Blocks are
// kept encoded in a key-value store under the 12-byte big-endian id of their first
// change and come into memory lazily: first with their header only (ranges, deps,
// Lamports), then with their changes decoded when a change inside is read. New changes
// are appended in memory to the newest block of their peer and written back on persist.
//
// Blocks and change lists are shared immutable values: the store copies a block (and
// separately its change list) before it changes one that someone else still holds, so
// a holder of a ChangeInBlock, a run or a journal entry keeps its view.
//
// Three locks, always nested in this order: the inner lock (loaded blocks, start
// version), the key-value store's, and stored_vv's. Every operation runs under the op
// log's lock; the store's locks only guard its parts against other holders.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vesk/document/sync/plain_lock.hpp"
#include "vesk/history/change/change.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/history/encoding/block.hpp"
#include "vesk/history/encoding/block_header.hpp"
#include "vesk/history/kv/mem_store.hpp"
#include "vesk/history/store/insert.hpp"
#include "vesk/history/store/persist.hpp"
#include "vesk/history/version/frontiers.hpp"
#include "vesk/history/version/version_vector.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

class DocArena;

// The 12-byte key of a block: its first id, big-endian.
SharedBytes block_key(ID id);

using ChangeList = std::vector<CrdtChange>;

// What a block holds: its decoded changes, its bytes, or both describing the same.
enum class ChangeBlockContent : std::uint8_t { Parsed, Encoded, ParsedAndEncoded };

class ChangeBlock {
public:
    // A new block holding one change.
    static ChangeBlock from_change(CrdtChange change, std::size_t estimate);
    // Opens stored bytes: the header is parsed (its errors returned unchanged), nothing
    // else decoded.
    static Result<ChangeBlock> from_encoded(SharedBytes bytes);

    PeerID peer() const noexcept { return peer_; }
    CounterRange counter_range() const noexcept { return counter_range_; }
    Lamport lamport_start() const noexcept { return lamport_start_; }
    Lamport lamport_end() const noexcept { return lamport_end_; }
    std::size_t size_estimate() const noexcept { return size_estimate_; }
    bool persisted() const noexcept { return persisted_; }
    ChangeBlockContent content() const noexcept;
    bool is_parsed() const noexcept { return changes_ != nullptr; }

    // The decoded changes (parsed forms only; a fatal stop otherwise).
    const ChangeList& changes() const;
    const BlockBytes* bytes() const noexcept { return bytes_ ? &*bytes_ : nullptr; }

    // Encoded → ParsedAndEncoded; other forms unchanged. A decoding error leaves the
    // block Encoded. Call on a block nobody else holds.
    Result<void> parse_changes(DocArena& arena, compact::DecodeBudget* budget = nullptr);
    // ParsedAndEncoded → Encoded; other forms unchanged. Call on a block nobody else holds.
    void forget_parsed() noexcept {
        if (bytes_) changes_.reset();
    }
    // The block's bytes, encoding its changes when it has none; the block ends Encoded.
    BlockBytes encoded_bytes(const DocArena& arena);
    // Found index, or the insertion point (second = false).
    std::pair<std::size_t, bool> change_index_at_counter(Counter c) const;
    std::optional<std::size_t> change_index_at_lamport(Lamport l) const;

    // Appends (or absorbs into the last change) when it fits and answers true;
    // otherwise leaves the change as it was and answers false. Call on a block nobody
    // else holds. `absorb` false keeps the change apart (the pieces of a cut change).
    bool append_change(CrdtChange&& change, std::size_t estimate, std::int64_t merge_interval, DocArena& arena,
                       bool absorb = true);

    // Whether `next` (parsed, the same peer's block right after this parsed one) can be
    // joined onto this block: both under `limit` together, and the timestamp column
    // takes its changes after this block's.
    bool can_join(const ChangeBlock& next, std::size_t limit) const;
    // Appends every change of `next`, which `can_join` accepted. Call on a block nobody
    // else holds.
    void join(const ChangeBlock& next);

    void set_persisted(bool p) noexcept { persisted_ = p; }

    // Where the block stands now (parsed forms only), for undoing later appends.
    ChangeBlockMark mark() const;
    // Cuts the block's changes back to `m` and restores the header it recorded. Call on
    // a parsed block nobody else holds, taken from the one `m` was made of.
    void restore(const ChangeBlockMark& m);

private:
    ChangeList& own_changes();

    PeerID peer_ = 0;
    CounterRange counter_range_;
    Lamport lamport_start_ = 0;
    Lamport lamport_end_ = 0;
    std::size_t size_estimate_ = 0;
    bool persisted_ = false;
    std::shared_ptr<ChangeList> changes_;
    std::optional<BlockBytes> bytes_;
};

using SharedBlock = std::shared_ptr<ChangeBlock>;

// A change inside a parsed block, read in place.
struct ChangeInBlock {
    std::shared_ptr<const ChangeBlock> block;
    std::size_t index = 0;
    const CrdtChange& change() const { return block->changes()[index]; }
    const CrdtChange* operator->() const { return &change(); }
};

// Changes [first, end) of one block.
struct ChangeRun {
    std::shared_ptr<const ChangeBlock> block;
    std::size_t first = 0;
    std::size_t end = 0;
};

// The ops of a span; the runs keep the blocks the ops are borrowed from.
struct OpsInSpan {
    std::vector<ChangeRun> runs;
    std::vector<ContextOp> ops;
};

struct IdBound {
    enum class Kind : std::uint8_t { Included, Excluded, Unbounded };
    Kind kind = Kind::Unbounded;
    ID id;
    static IdBound included(ID id) { return IdBound{Kind::Included, id}; }
    static IdBound excluded(ID id) { return IdBound{Kind::Excluded, id}; }
    static IdBound unbounded() { return IdBound{}; }
};

// The block size of the history's table: change blocks of about 4 KiB each are packed
// several to a compressed block, so that the compressor sees the text and columns they
// share. Larger blocks shrink the history further, but a save after a small edit
// re-encodes the whole block that holds the newest change, and a lazy read of one
// change block decodes its neighbours with it.
inline constexpr std::size_t kHistoryTableBlockSize = 16u << 10;

class ChangeStore {
public:
    static constexpr const char* kMetaVv = "vv";
    static constexpr const char* kMetaFrontiers = "fr";
    static constexpr const char* kMetaStartVv = "sv";
    static constexpr const char* kMetaStartFrontiers = "sf";

    static ChangeStore new_in_memory(std::shared_ptr<DocArena> arena,
                                     std::shared_ptr<std::atomic<std::int64_t>> merge_interval);
    // A fresh store filled from exported bytes, dropped again when they are refused.
    static Result<std::pair<ChangeStore, ImportedHistoryInfo>> from_exported(
        SharedBytes bytes, std::shared_ptr<DocArena> arena, std::shared_ptr<std::atomic<std::int64_t>> merge_interval,
        compact::DecodeBudget* budget = nullptr);

    ChangeStore(ChangeStore&&) noexcept = default;
    ChangeStore& operator=(ChangeStore&&) noexcept = default;

    const std::shared_ptr<DocArena>& arena() const noexcept { return arena_; }
    const std::shared_ptr<std::atomic<std::int64_t>>& merge_interval() const noexcept { return merge_interval_; }

    // --- insertion and block sizing ---

    // Returns the timestamp of the stored change that holds the change's last op (the
    // change before it, when that one absorbed it).
    std::int64_t insert_change(CrdtChange&& change, bool split_when_too_big, bool is_local,
                               ChangeStoreJournal* journal = nullptr);
    void insert_change_in_pieces(CrdtChange change, ChangeStoreJournal* journal);
    // Undoes an import journalled since `journal.vv`: drops every block it added (key
    // counter at or above the journal's entry of its peer), puts the journalled blocks
    // back and returns the stored version to `stored_before`.
    void roll_back(ChangeStoreJournal&& journal, const VersionVector& stored_before);

    // --- lookups ---
    //
    // Stored blocks are decoded on first use, so a block that passed the load's
    // checksum but does not decode fails here: every lookup returns that error, and
    // the block stays stored as it was.

    Result<std::optional<ChangeInBlock>> find_change(ID id);
    Result<std::optional<ChangeInBlock>> find_change_at_lamport(PeerID peer, Lamport lamport);
    // "assertion failed: id_span.counter.start < id_span.counter.end" when start > end.
    Result<std::vector<ChangeRun>> changes_in_span(const IdSpan& span);
    // The visitor runs under the inner lock: it must not call back into the store.
    // Blocks decoded here are charged to `budget` when one is given.
    Result<void> for_each_change(const std::function<void(const CrdtChange&)>& visitor,
                                 compact::DecodeBudget* budget = nullptr);
    static std::vector<ContextOp> ops_in_range(const CrdtChange& change, std::int64_t start, std::int64_t end);
    Result<OpsInSpan> ops_in_span(const IdSpan& span);
    Result<std::optional<std::vector<BlockDagNode>>> dag_nodes_of_block_containing(ID id);
    Result<std::optional<std::vector<BlockDagNode>>> dag_nodes_of_last_block(PeerID peer);
    Result<void> load_block_at_or_before(ID id);
    // Makes sure the block holding the change just before `id` of its peer is in memory
    // (a stored block not yet looked at, say after a snapshot load), so that a change
    // starting at `id` continues it.
    Result<void> load_block_before(ID id);
    Result<void> load_blocks_in_range(IdBound start, IdBound end);
    // Every loaded block that keeps its bytes drops its decoded changes, to decode them
    // again when next read (the arena they were decoded into was cut back since).
    void forget_decoded_stored_blocks();
    // Visits the loaded blocks in key order with their bytes (encoding any that have none).
    void for_each_loaded_block(const std::function<void(ID, const BlockBytes&)>& visitor);
    // The bytes of every loaded block, in key order, for writing them out once: a block
    // not encoded yet is encoded for the visit only and kept as it is.
    void write_loaded_blocks(const std::function<void(ID, ByteSpan)>& visitor) const;

    // --- persistence ---

    void persist_blocks(const VersionVector& vv, const Frontiers& frontiers);
    Result<SharedBytes> export_all_blocks(const VersionVector& vv, const Frontiers& frontiers);
    Result<SharedBytes> export_from(const VersionVector& start_vv, const Frontiers& start_frontiers,
                                    const VersionVector& latest_vv, const Frontiers& latest_frontiers);
    // Into a fresh store only (a store with more than "vv" and "fr" is a fatal stop).
    // A failure leaves this store part-filled: callers drop it.
    Result<ImportedHistoryInfo> import_all(SharedBytes bytes, compact::DecodeBudget* budget = nullptr);

    // --- state ---

    VersionVector start_vv() const;
    Frontiers start_frontiers() const;
    VersionVector stored_vv() const;
    std::size_t loaded_block_count() const;
    // The loaded block under exactly this key.
    SharedBlock loaded_block(ID key) const;
    // The store's key-value entries (tests and diagnostics).
    std::vector<std::pair<ByteVec, SharedBytes>> kv_entries() const;
    void kv_set_for_test(ByteSpan key, SharedBytes value);

private:
    struct Inner {
        std::map<ID, SharedBlock> loaded_blocks;
        SharedVersionVector start_vv;
        Frontiers start_frontiers;
    };
    struct Parts {
        PlainMutex<Inner> inner;
        PlainMutex<MemKvStore> kv;
        PlainMutex<VersionVector> stored_vv;
        Parts();
    };

    ChangeStore(std::shared_ptr<DocArena> arena, std::shared_ptr<std::atomic<std::int64_t>> merge_interval);

    // Joins each run of a peer's sealed blocks not yet persisted, up to
    // STORED_BLOCK_SIZE_LIMIT each; `stored` is the version already written.
    void join_sealed_blocks(Inner& inner, const VersionVector& stored);

    std::int64_t insert_change_inner(CrdtChange&& change, bool split_when_too_big, bool is_local, bool absorb,
                                     ChangeStoreJournal* journal);

    // The slot's block, copied first when someone else holds it.
    static ChangeBlock& exclusive(SharedBlock& slot);
    // Decodes the slot's changes when it has none.
    Result<void> parse_slot(SharedBlock& slot, compact::DecodeBudget* budget = nullptr);
    // The newest stored block at or before `id`, any peer.
    static Result<std::optional<std::pair<ID, SharedBytes>>> stored_at_or_before(const MemKvStore& kv, ID id);

    std::shared_ptr<DocArena> arena_;
    std::shared_ptr<std::atomic<std::int64_t>> merge_interval_;
    std::unique_ptr<Parts> parts_;
};

// Keeps a change whose counter is at or above `bound`, drops one wholly below it and
// cuts one that straddles it to its part from `bound` on. Returns whether to keep it.
bool trim_change_before(Counter bound, CrdtChange& change);
// Appends the part of `change` not included in `vv`.
void collect_changes_after(const VersionVector& vv, std::vector<CrdtChange>& out, const CrdtChange& change);

}  // namespace vesk
