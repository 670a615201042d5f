#pragma once
// The history half of a document: the causal graph, the change store, the changes
// waiting for missing dependencies and the history cache, over the document's arena.
// Changes enter by a local commit or by import; an import that may have to be undone
// runs under the rollback guard, which journals what it touches and restores exactly
// that. Every operation runs under the document's op log lock, held by the caller.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/document/refs/config.hpp"
#include "vesk/document/sync/plain_lock.hpp"
#include "vesk/history/change/change.hpp"
#include "vesk/history/dag/history_dag.hpp"
#include "vesk/history/diff_calc/history_cache.hpp"
#include "vesk/history/oplog/import.hpp"
#include "vesk/history/oplog/pending.hpp"
#include "vesk/history/oplog/received_blocks.hpp"
#include "vesk/history/store/change_store.hpp"
#include "vesk/history/version/frontiers.hpp"
#include "vesk/history/version/version_vector.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/page_pool.hpp"

namespace vesk {

// What a batch about to be imported holds, decided before anything changes.
struct ImportFlags {
    bool has_new = false;             // some change can enter the history now
    bool depends_on_trimmed = false;  // some change depends on trimmed history
    bool needs_guard = false;         // list or tree ops among the new or waiting changes
    friend bool operator==(const ImportFlags&, const ImportFlags&) = default;
};

// A change located by one of its ids: the change in its block and the op holding the id.
struct ChangeAt {
    ChangeInBlock change;
    std::size_t op_index = 0;
};

class OpLog {
public:
    // An empty log over the document's arena and configuration cells.
    static std::unique_ptr<OpLog> make(std::shared_ptr<DocArena> arena, const DocConfig& config);
    OpLog(const OpLog&) = delete;
    OpLog& operator=(const OpLog&) = delete;

    const VersionVector& vv() const noexcept { return dag_->vv(); }
    const Frontiers& frontiers() const noexcept { return dag_->frontiers(); }
    const std::shared_ptr<DocArena>& arena() const noexcept { return arena_; }
    const DocConfig& config() const noexcept { return config_; }
    HistoryDag& dag() noexcept { return *dag_; }
    ChangeStore& change_store() noexcept { return *store_; }
    // Small blocks received whole, kept to be sent on as they came.
    ReceivedBlocks& received_blocks() noexcept { return received_; }
    const PendingChanges& pending_changes() const noexcept { return pending_; }
    PlainMutex<HistoryCache>& history_cache() noexcept { return history_cache_; }
    std::optional<CrdtChange>& uncommitted_change() noexcept { return uncommitted_; }
    const std::shared_ptr<std::atomic<std::int64_t>>& op_count_cell() const noexcept { return op_count_cell_; }
    // Where the trackers and deltas of diffs over this log take their pages.
    const std::shared_ptr<PagePool>& diff_pages() const noexcept { return diff_pages_; }

    // Takes the version of a stored history (every op unloaded) and publishes its op
    // count; see HistoryDag::init_from_stored_version.
    Result<void> init_from_stored_version(const ImportedHistoryInfo& info);

    // No version, no container, nothing recorded or waiting since the last reset.
    bool is_blank() const;
    // A stored history is taken without reading its blocks, so what its ops name has
    // not been checked (ImportedRefs) until the first walk along it; imported and local
    // changes are checked as they enter.
    bool history_unchecked() const noexcept { return history_unchecked_; }
    void set_history_checked() noexcept { history_unchecked_ = false; }

    // --- local ops (transactions) ---
    Result<Lamport> next_lamport(const Frontiers& frontiers);
    void record_local_op(PeerID peer, Counter first, Lamport lamport, std::uint64_t len, const Frontiers& deps);
    // Adds a change to graph, history cache, arena and store; publishes the op count.
    // Fails only when the arena refuses a container the change creates.
    // `children_registered`: the change's ops were applied to the state, which already
    // registered the list and map children they create (tree nodes are registered here).
    Result<void> insert_new_change(CrdtChange&& change, bool from_local, bool children_registered = false);

    // --- queries ---
    // Ops kept after any trimming, in 64-bit sums.
    std::int64_t op_count() const;
    // None when the history lacks the id; an error when its stored block does not decode.
    Result<std::optional<ChangeAt>> change_store_get_change(ID id);
    // The largest timestamp of the changes holding the ids (0 at least);
    // FrontiersNotFound with the first id the history lacks.
    Result<std::int64_t> max_timestamp_of(const Frontiers& frontiers);
    std::optional<VersionVector> oplog_frontiers_to_vv(const Frontiers& f) { return dag_->frontiers_to_vv(f); }
    Result<Frontiers> shrink_frontiers(const Frontiers& f) { return dag_->shrink_frontiers(f); }
    bool is_before_shallow_root(const Frontiers& f) const { return dag_->reaches_trimmed_history(f); }
    // The part of the change the log lacks: the whole change, its tail, or none.
    std::optional<CrdtChange> trim_known_prefix(const CrdtChange& change) const;
    // The id of `peer`'s op with this Lamport, when the store holds it.
    Result<std::optional<ID>> id_of_peer_lamport(PeerID peer, Lamport lamport);
    // Gives the arena the parent of `idx` and of each container above it, up to a root.
    // A parent neither a record nor a decoded op has given yet (a child never edited
    // since its document was loaded from a snapshot) is the container of the op that
    // created it, which the child's id names. False when the chain stops at a container
    // no op of the history created; an error when the block holding that op does not
    // decode.
    Result<bool> resolve_parents(ContainerIdx idx);
    // The container of the op that created `id` (a normal container's id is its
    // creating op's id); none when no op of the history created it.
    Result<std::optional<ContainerIdx>> creator_container(const ContainerID& id);

    // --- import ---
    ImportFlags import_preflight(std::span<const CrdtChange> changes) const;
    // Drops what the log holds, inserts what is ready, parks the rest and wakes what
    // the new changes release. DecodeDataCorruptionError when a change's Lamports or
    // counters would pass their ranges, or the arena refuses a container; under the
    // guard the caller then rolls back.
    Result<ImportOutcome> import_changes(std::vector<CrdtChange> changes);

    // --- rollback guard ---
    void arm_rollback_guard(const ArenaCheckpoint& checkpoint);
    void disarm_rollback_guard();
    bool rollback_guard_armed() const noexcept { return import_rollback_.has_value(); }
    // Returns the log to where it was when the guard was armed; no-op without one.
    void roll_back_import();
    // Cuts the arena back to the checkpoint (a refused import's values, text and
    // containers go). Stored blocks decoded since may name what was cut: they are
    // decoded again from their bytes when next read.
    void roll_back_arena(const ArenaCheckpoint& checkpoint);

    // Empties the log after a failed load into an empty document: the arena is cut back
    // to the checkpoint and a fresh change store and graph replace the old ones.
    void reset_from_change_store(const ArenaCheckpoint& checkpoint);

private:
    struct ImportRecord {
        VersionVector vv;
        PendingUndoLog pending_undo;
        ChangeStoreJournal journal;
        VersionVector stored_vv;
        ArenaCheckpoint arena;
        bool touched = false;
    };

    OpLog(std::shared_ptr<DocArena> arena, const DocConfig& config);

    void publish_op_count();
    // Gives the change its Lamport and inserts its unknown part.
    Result<void> insert_ready(CrdtChange change, Lamport lamport, CounterRangeMap& success);
    void park(ID awaited, CrdtChange change);
    Result<void> release_pending_changes(std::vector<ID>& stack, CounterRangeMap& success);

    std::shared_ptr<DocArena> arena_;
    DocConfig config_;
    std::shared_ptr<ChangeStore> store_;
    std::unique_ptr<HistoryDag> dag_;
    PendingChanges pending_;
    PlainMutex<HistoryCache> history_cache_;
    std::shared_ptr<std::atomic<std::int64_t>> op_count_cell_ = std::make_shared<std::atomic<std::int64_t>>(0);
    // Enough for the trackers and deltas of a merge of some 10^4 ops per side.
    std::shared_ptr<PagePool> diff_pages_ = std::make_shared<PagePool>(std::size_t{16} << 20);
    std::optional<CrdtChange> uncommitted_;
    std::optional<ImportRecord> import_rollback_;
    // The last op of the last change committed here, the Lamport after it and the
    // timestamp of the stored change holding it: the next transaction nearly always
    // starts there, and asking the graph or the store costs a lookup.
    struct LocalTip {
        ID last;
        Lamport next_lamport = 0;
        std::int64_t timestamp = 0;
    };
    std::optional<LocalTip> local_tip_;
    ReceivedBlocks received_;
    // Set once anything was recorded or parked; a reset clears it.
    std::uint8_t touched_ = 0;
    bool history_unchecked_ = false;
};

}  // namespace vesk
