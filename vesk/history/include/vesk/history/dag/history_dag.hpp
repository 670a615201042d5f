#pragma once
// The causal history graph of one op log. A node is a run of consecutive ops of one
// peer: the run's first op carries the node's deps and every later op depends only on
// the op before it. The graph answers version questions (version vectors, Lamports,
// common ancestors, minimal frontiers) and loads the node metadata of a stored history
// block by block as questions reach it.
//
// Nodes are shared, immutable once handed out: a node someone else holds is copied
// before it changes. The graph is used under the op log's lock; its node map, unloaded
// version, split points and rollback backup still have their own inner locks, always
// taken together in that order, because lazy loading changes them inside queries.
//
// A stored block is checked only when a query first reaches it, so a query can meet a
// damaged block long after the history was opened: the queries that can reach stored
// history return that error (or report the id as unknown), and the graph stays as it
// was before the failed load.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "vesk/document/sync/plain_lock.hpp"
#include "vesk/history/change/change.hpp"
#include "vesk/history/change/modes.hpp"
#include "vesk/history/store/persist.hpp"
#include "vesk/history/version/frontiers.hpp"
#include "vesk/history/version/version_vector.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

class ChangeStore;

class DagNode {
public:
    DagNode(PeerID peer, Counter cnt, std::uint64_t len, Lamport lamport, Frontiers deps, bool depended_on = false)
        : peer(peer), cnt(cnt), len(len), lamport(lamport), deps(std::move(deps)), depended_on(depended_on) {}
    DagNode(const DagNode& o);
    DagNode& operator=(const DagNode&) = delete;

    PeerID peer = 0;
    Counter cnt = 0;
    std::uint64_t len = 0;
    Lamport lamport = 0;
    Frontiers deps;
    bool depended_on = false;

    // One past the last op's counter (64-bit: never wraps).
    std::int64_t ctr_end() const noexcept { return static_cast<std::int64_t>(cnt) + static_cast<std::int64_t>(len); }
    ID id_start() const noexcept { return ID{peer, cnt}; }
    ID id_last() const noexcept { return ID{peer, static_cast<Counter>(ctr_end() - 1)}; }
    bool contains(ID id) const noexcept { return id.peer == peer && id.counter >= cnt && id.counter < ctr_end(); }
    // Lamport of the last op, in 64 bits.
    std::uint64_t lamport_last() const noexcept { return std::uint64_t{lamport} + len - 1; }
    Lamport lamport_of(Counter c) const noexcept { return lamport + static_cast<Lamport>(c - cnt); }

    // The part [a, b) of the run as a new node; this node is not changed.
    std::shared_ptr<DagNode> cut(std::uint64_t a, std::uint64_t b) const;

    // The version everything the first op depends on; set once, never changed.
    std::optional<SharedVersionVector> vv_cache() const;
    void set_vv_cache(SharedVersionVector vv) const;

    // Every field afresh, the cache cleared: for a node nobody else holds.
    void reinit(PeerID p, Counter c, std::uint64_t n, Lamport l, const Frontiers& d);

    // Same run, deps and flag (the cache is not compared).
    friend bool operator==(const DagNode& a, const DagNode& b) noexcept;

private:
    mutable std::atomic<std::shared_ptr<const SharedVersionVector>> vv_cache_;
};

using DagNodeRef = std::shared_ptr<const DagNode>;

std::string debug_string(const DagNode& n);

class HistoryDag {
public:
    explicit HistoryDag(std::shared_ptr<ChangeStore> store);
    HistoryDag(const HistoryDag&) = delete;
    HistoryDag& operator=(const HistoryDag&) = delete;

    // --- the latest version ---
    const Frontiers& frontiers() const noexcept { return frontiers_; }
    const VersionVector& vv() const noexcept { return vv_; }
    const Frontiers& shallow_root_frontiers() const noexcept { return shallow_root_frontiers_; }
    const Frontiers& shallow_root_deps() const noexcept { return shallow_root_deps_; }
    const SharedVersionVector& shallow_root_vv() const noexcept { return shallow_root_vv_; }
    const std::shared_ptr<ChangeStore>& change_store() const noexcept { return store_; }

    // Sets the version from a stored history that holds every op unloaded. The graph
    // must be empty. A shallow start that is not one id at the first op of its node is
    // DecodeDataCorruptionError.
    Result<void> init_from_stored_version(const ImportedHistoryInfo& info);

    // --- queries ---
    // The node holding the id (loading it first), else the pending node when it holds
    // it; none otherwise, also when the stored block that should hold it does not load.
    DagNodeRef get_node(ID id);
    // The stored block's error when the block holding the id does not load.
    Result<void> ensure_loaded(ID id);
    std::optional<Lamport> lamport_of(ID id);
    // The version of everything the node's first op depends on; the error of a stored
    // block on the way that does not load.
    Result<SharedVersionVector> node_vv(const DagNode& node);
    // None when an id is not in the history or its stored block does not load.
    std::optional<VersionVector> frontiers_to_vv(const Frontiers& f);
    // 0 for the empty frontiers, else the largest (Lamport of an id + 1);
    // FrontiersNotFound with the first id without a node, or a stored block's error.
    Result<Lamport> next_lamport(const Frontiers& f);
    // The same, none when an id has no node.
    std::optional<Lamport> next_lamport_if_known(const Frontiers& f);
    bool reaches_trimmed_history(const Frontiers& deps) const;
    // The ids of f that are no ancestor of another; FrontiersNotFound with the first
    // id without a node, or a stored block's error.
    Result<Frontiers> shrink_frontiers(const Frontiers& f);
    // A stored block's error when one on the walk does not load; an id of `from` or
    // `to` without a node is a fatal stop.
    Result<std::pair<Frontiers, DiffMode>> common_ancestor(const Frontiers& from, const Frontiers& to);
    // Whether `candidate` is `start` or one of its ancestors. The walk goes back from
    // start's node in decreasing order of last Lamport and stops once the largest
    // queued node ends below the candidate's Lamport. `visits` counts visited nodes.
    // A stored block's error when one on the walk does not load.
    Result<bool> is_ancestor(ID candidate, ID start, std::size_t* visits = nullptr);

    // Appends `node` to `list`, extending the last node instead when it continues it.
    static void push_node(std::vector<std::shared_ptr<DagNode>>& list, std::shared_ptr<DagNode> node);

    // --- growth ---
    // A change enters the graph (from a local commit or an import). The stored block
    // it continues must load; its error leaves the graph unchanged.
    Result<void> handle_new_change(const CrdtChange& change, bool from_local);
    // A transaction's op: extends or starts the pending node and moves vv and frontiers.
    void record_local_op(PeerID peer, Counter first, Lamport lamport, std::uint64_t len, const Frontiers& deps);
    const DagNode* pending_txn_node() const noexcept { return pending_txn_node_.get(); }

    // --- rollback guard ---
    void take_rollback_backup();
    void drop_rollback_backup();
    // Puts back everything the import changed; no-op without a backup.
    void restore_rollback_backup();
    bool rollback_active() const noexcept { return rollback_active_; }

    // --- inspection (tests, diagnostics) ---
    std::map<ID, DagNodeRef> node_map_snapshot() const;
    std::size_t node_count() const;
    VersionVector unloaded_vv() const;
    std::set<ID> pending_split_points() const;

private:
    using NodeMap = std::map<ID, std::shared_ptr<DagNode>>;
    // What an undoable import must put back. Nodes starting at or past `vv` are the
    // import's own and go by range on restore, so only nodes that existed (or were
    // loaded lazily) are journalled, and split points by their changes.
    struct Backup {
        VersionVector vv;
        Frontiers frontiers;
        VersionVector unloaded_vv;
        Frontiers shallow_root_frontiers;
        Frontiers shallow_root_deps;
        SharedVersionVector shallow_root_vv;
        std::shared_ptr<DagNode> pending_txn_node;
        // Node map keys below `vv` the import touched, with their node before (null: absent).
        std::map<ID, std::shared_ptr<DagNode>> journal;
        // Split points added (true) or taken (false), in order.
        std::vector<std::pair<ID, bool>> split_changes;
        // Set when a node already started at or past `vv`: then every key is journalled.
        bool journal_all = false;
    };
    struct Locked;

    Locked lock_all() const;

    // Internal forms: called with every inner lock held. A getter that finds no node
    // because a stored block failed to load leaves that error in `l.load_error`.
    Result<void> ensure_loaded_locked(Locked& l, ID id);
    std::shared_ptr<DagNode> find_loaded(Locked& l, ID id) const;
    DagNodeRef get_node_locked(Locked& l, ID id);
    Result<SharedVersionVector> node_vv_locked(Locked& l, const DagNode& node);
    std::optional<Lamport> next_lamport_locked(Locked& l, const Frontiers& f, ID* missing);
    Result<bool> is_ancestor_locked(Locked& l, ID candidate, Lamport candidate_lamport, const DagNode& start,
                                    std::size_t* visits);
    Result<Frontiers> shrink_locked(Locked& l, const Frontiers& f);
    void handle_dep(Locked& l, ID dep);
    void journal(Locked& l, ID key);
    void journal_split(Locked& l, ID point, bool added);
    void put_node(Locked& l, std::shared_ptr<DagNode> node);
    // The node under `key`, journalled and private to the graph, ready to change.
    DagNode& own_node(Locked& l, ID key);

    std::shared_ptr<ChangeStore> store_;
    Frontiers frontiers_;
    VersionVector vv_;
    Frontiers shallow_root_frontiers_;
    Frontiers shallow_root_deps_;
    SharedVersionVector shallow_root_vv_;
    std::shared_ptr<DagNode> pending_txn_node_;
    // A retired pending node nobody holds, reused by the next transaction.
    std::shared_ptr<DagNode> spare_node_;
    bool rollback_active_ = false;

    // Everything a lookup may change (a lazily loaded node, its split points, the
    // journal of an undoable import), under one lock: every query takes it once.
    struct Parts {
        NodeMap nodes;
        std::optional<Backup> backup;
        VersionVector unloaded;
        std::set<ID> splits;
    };
    mutable PlainMutex<Parts> parts_;
};

}  // namespace vesk
