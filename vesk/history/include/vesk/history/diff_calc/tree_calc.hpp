#pragma once
// The tree calculator. Every peer replays all moves of a tree in one order (lamport,
// then peer) and ignores a move that would put a node inside its own subtree at the
// moment it is replayed, so all peers agree on where every node is.
//
// Checkouts and imports go through the move history: the moves the target lacks are
// retreated and the ones it has are replayed, and every node's place is read before
// and after each step. The two list modes turn the fed ops straight into items.
//
// Only the moves that differ between the versions are touched: every op one version
// has and another lacks comes after the first such op of each peer, whose Lamport the
// history gives, so retreats and forwards read a Lamport range of the ordered moves.
//
// A history no valid document holds (a move of a node before its creation, a cycle
// in the effective moves, a missing op) is DecodeDataCorruptionError; every ancestor
// walk is bounded by the number of nodes known.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/containers/movable_list/id_table.hpp"
#include "vesk/containers/tree/tree_delta.hpp"
#include "vesk/history/change/modes.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/history/diff_calc/calc_context.hpp"
#include "vesk/history/diff_calc/container_diff.hpp"
#include "vesk/history/version/version_vector.hpp"

namespace vesk {

// One tree op as the move history holds it.
struct MoveRecord {
    IdFull id;
    Rc<TreeOp> op;
    bool effective = false;
};

struct MoveRecordOrder {
    bool operator()(const MoveRecord& a, const MoveRecord& b) const noexcept {
        return IdLp{a.id.peer, a.id.lamport} < IdLp{b.id.peer, b.id.lamport};
    }
};

// Where a node is at the cache's version: its parent, the position of the move in
// force and that move's id (Unexist without one).
struct TreePlace {
    TreeParent parent = TreeParent::unexist();
    std::optional<FractionalIndex> position;
    IdFull id{~PeerID{0}, 0, 0};
};

// The moves of every node of one tree at one version.
class TreeMoveCache {
public:
    TreeMoveCache() = default;
    // The order index points into the node sets: a copy would point into its source.
    TreeMoveCache(const TreeMoveCache&) = delete;
    TreeMoveCache& operator=(const TreeMoveCache&) = delete;
    TreeMoveCache(TreeMoveCache&&) noexcept = default;
    TreeMoveCache& operator=(TreeMoveCache&&) noexcept = default;

    // Whether the move took effect (it closed no cycle); the record is kept either way.
    Result<bool> apply_move(MoveRecord record);
    // Takes the record out of its node's set.
    void retreat_op(const MoveRecord& record);
    const MoveRecord* last_effective_move(TreeID id) const;
    TreePlace parent_of(TreeID id) const;
    Result<bool> is_parent_deleted(TreeParent parent) const;
    Result<bool> is_ancestor_of(TreeID ancestor, TreeParent parent) const;

    const VersionVector& version() const noexcept { return version_; }
    void set_version(VersionVector vv) { version_ = std::move(vv); }
    std::size_t node_count() const noexcept { return nodes_.size(); }
    // Records the version `vv` lacks, in ascending move order.
    std::vector<MoveRecord> records_outside(const VersionVector& vv) const;
    std::vector<MoveRecord> records_where(const std::function<bool(const MoveRecord&)>& pick) const;
    // The records from `lowest` on (in move order) that `pick` takes, in ascending order.
    std::vector<MoveRecord> records_from(IdLp lowest, const std::function<bool(const MoveRecord&)>& pick) const;
    // The key of the first record from `lowest` on (in move order) that `pick` takes.
    std::optional<IdLp> first_key_from(IdLp lowest, const std::function<bool(const MoveRecord&)>& pick) const;
    // Nodes with an effective move, by id (for the children index).
    std::vector<std::pair<TreeID, TreeParent>> placed_nodes() const;

    static TreeParent parent_of_op(const TreeOp& op);

private:
    // The parent of the node's last effective move; Unexist without one.
    TreeParent effective_parent(TreeID id) const;
    void refresh_parent(TreeID id);

    std::map<TreeID, std::set<MoveRecord, MoveRecordOrder>> nodes_;
    // Each node's effective parent, kept beside the move sets: ancestor walks ask it at
    // every step, and one probe of a flat table is far cheaper than a search of the
    // ordered map followed by a scan of the node's moves.
    IdTable<TreeID, TreeParent> parents_;
    // Every record above, in move order (the sets' elements never move while held).
    std::map<IdLp, const MoveRecord*> ordered_;
    VersionVector version_;
};

// The children of every parent, by (peer, counter), kept up to date while items are
// made. It is built from the cache the first time children are asked for (only a
// Create needs them), so a diff without one never walks every node.
class ChildrenIndex {
public:
    // Called right after the cache made the same change.
    void move_child(TreeID target, TreeParent old_parent, TreeParent new_parent);
    // The children in sibling order with their positions and move ids.
    Result<std::vector<std::pair<TreeID, TreePlace>>> children_of(const TreeMoveCache& cache, TreeParent parent);

private:
    void build(const TreeMoveCache& cache);

    bool built_ = false;
    std::unordered_map<TreeParent, std::set<TreeID>> children_;
};

// The Lamport of an op of the history; none when the history cannot say (then nothing
// is pruned).
using LamportOf = std::function<std::optional<Lamport>(ID)>;

// The moves between two versions as tree items, from a history of all tree ops
// (ordered by lamport, then peer) and the common ancestor's version. The cache is left
// at `to`.
Result<TreeDelta> tree_checkout_diff(TreeMoveCache& cache, const TreeOpHistory& history, const VersionVector& from,
                                     const VersionVector& ancestor, const VersionVector& to,
                                     const LamportOf& lamport_of = nullptr);

class TreeDiffCalculator {
public:
    Result<void> begin_pass(OpLog& oplog, const VersionVector& start, DiffMode mode);
    Result<void> record_op(OpLog& oplog, const ContextOp& op, const VersionVector* version);
    Result<std::pair<ContainerDiff, DiffMode>> compute_diff(ContainerIdx idx, OpLog& oplog,
                                                            const DiffCalcVersionInfo& info,
                                                            const NoteNewContainer& note);
    void end_pass();

private:
    DiffMode mode_ = DiffMode::Checkout;
    std::vector<TreeDeltaItem> items_;
    std::shared_ptr<TreeMoveCache> cache_ = std::make_shared<TreeMoveCache>();
};

}  // namespace vesk
