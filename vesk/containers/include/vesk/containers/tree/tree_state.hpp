#pragma once
// The live state of a movable tree: every node that exists (alive, or hidden under the
// deleted root with its subtree), each with its parent, its key among its siblings and
// the op that last placed it, and the ordered children of every parent.
//
// Every output that lists nodes follows the sibling lists; the node table's own order
// is never observable.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vesk/containers/event_diff.hpp"
#include "vesk/containers/movable_list/id_table.hpp"
#include "vesk/containers/tree/child_order.hpp"
#include "vesk/containers/tree/tree_delta.hpp"
#include "vesk/history/change/modes.hpp"
#include "vesk/history/change/tree_op.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/fractional_index.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/position_rng.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk::compact {
class DecodeBudget;
}

namespace vesk {

struct NodeRecord {
    TreeParent parent = TreeParent::root();
    // Absent only after a deletion (or a move among deleted nodes) without a position.
    std::optional<FractionalIndex> position;
    IdFull last_move_id;
};

// One node as the flat lists give it.
struct TreeNode {
    TreeID id;
    TreeParent parent = TreeParent::root();
    FractionalIndex position;
    std::size_t index = 0;
    IdFull last_move_id;
};

struct NestedNode {
    TreeID id;
    TreeParent parent = TreeParent::root();
    FractionalIndex position;
    std::size_t index = 0;
    std::vector<NestedNode> children;
};

// Where a node inserted at an index goes: its key, and the siblings that had to take
// new keys to make room (each to be moved, in order, to the next index).
struct TreePosition {
    FractionalIndex key;
    std::vector<std::pair<TreeID, FractionalIndex>> rearranged;
};

class TreeState {
public:
    TreeState(ContainerIdx idx, PeerID peer);
    TreeState(TreeState&&) noexcept;
    TreeState& operator=(TreeState&&) noexcept;
    ~TreeState();

    ContainerIdx idx() const noexcept { return idx_; }
    PeerID peer() const noexcept { return peer_; }
    void set_peer(PeerID p) noexcept { peer_ = p; }
    std::uint8_t jitter() const noexcept { return jitter_; }

    // --- the one primitive that places a node ---
    // With `check_cycles`: a missing parent node is TreeNodeParentNotFound, a parent
    // inside the target's subtree (or the target itself) is CyclicMoveError, and
    // nothing changes.
    Result<void> move_node(TreeID target, TreeParent parent, IdFull last_move, std::optional<FractionalIndex> position,
                           bool check_cycles);

    // --- reads ---
    bool contains(TreeID id) const;
    const NodeRecord* node(TreeID id) const;
    std::size_t node_count() const;
    // Whether `ancestor` is `parent`'s node or one of its ancestors. A walk longer than
    // the node count (only a corrupted state could need one) counts as a cycle.
    bool is_ancestor_of(TreeID ancestor, TreeParent parent) const;
    // Absent when the node or one on its parent chain is unknown.
    std::optional<bool> is_deleted(TreeID id) const;
    std::optional<bool> is_parent_deleted(TreeParent parent) const;
    // Absent for an unknown node and for one directly under the deleted root.
    std::optional<std::size_t> index_of(TreeID id) const;
    std::size_t children_len(TreeParent parent) const;
    std::vector<TreeID> children(TreeParent parent) const;
    std::optional<ChildEntry> child_at(TreeParent parent, std::size_t index) const;
    // Whether the parent's children are held in the B-tree form.
    bool children_in_tree_form(TreeParent parent) const;
    // Every child of `parent` in order, then each child's subtree in the same way.
    std::vector<TreeNode> children_of(TreeParent parent) const;
    std::vector<TreeNode> descendants_breadth_first(TreeParent parent) const;
    std::vector<NestedNode> nested_children(TreeParent parent) const;

    // The key for `target` inserted at `index` among `parent`'s children (the target
    // itself left out when it is one of them). When no key fits between the neighbours
    // the run of siblings from `index` is widened rightwards until a gap has room and
    // gets new keys. `index` must be at most the number of those children.
    Result<TreePosition> position_for_index(TreeID target, TreeParent parent, std::size_t index);

    // --- what the document asks of every state ---
    // The alive tree as a list of node maps.
    VeskValue get_value() const;
    bool is_state_empty() const;
    // Node meta maps of alive nodes.
    bool contains_child(const ContainerID& id) const;
    std::optional<TreeID> child_position(const ContainerID& id) const;
    // The alive tree as Create items, breadth first.
    TreeDiff to_diff() const;
    // One local op; a failure changes nothing. A deletion lists the node's meta map.
    Result<std::vector<ContainerID>> apply_local_op(const TreeOp& op, IdFull id);

    // Refuses (DecodeDataCorruptionError, nothing applied) a diff that names a missing
    // node or parent where the item needs one, lacks a needed position, uncreates a
    // node with children, or closes a cycle outside the checked modes (Import,
    // ImportGreaterUpdates), where such moves are skipped.
    Result<void> check_diff(const TreeDelta& delta, DiffMode mode) const;
    // Apply a diff that passed check_diff.
    void apply_diff(const TreeDelta& delta, DiffMode mode);
    TreeDiff apply_diff_and_convert(const TreeDelta& delta, DiffMode mode);

    // --- stored form ---
    void encode(ByteVec& out) const;
    // DecodeError("Decode tree state failed") for any malformed payload; nothing is
    // built. Each node is charged to `budget` when one is given.
    static Result<TreeState> decode(ByteSpan payload, ContainerIdx idx, PeerID peer,
                                    compact::DecodeBudget* budget = nullptr);

    static bool checked_mode(DiffMode mode) noexcept {
        return mode == DiffMode::Import || mode == DiffMode::ImportGreaterUpdates;
    }
    static ContainerID meta_container(TreeID id) {
        return ContainerID::normal(id.peer, id.counter, ContainerType::Map);
    }

private:
    struct ParentOrders;
    NodeRecord* node_mut(TreeID id);
    ChildOrder& orders_for(TreeParent parent);
    const ChildOrder* orders_of(TreeParent parent) const;
    void place(TreeID target, TreeParent parent, IdFull last_move, std::optional<FractionalIndex> position);
    void remove_node(TreeID target);
    static NodePosition key_of(const NodeRecord& r);
    static VeskError decode_failed();

    ContainerIdx idx_;
    PeerID peer_ = 0;
    // Every tree state makes plain keys (jitter 0); the generator is kept for the tail
    // bytes a non-zero jitter would draw.
    std::uint8_t jitter_ = 0;
    std::unique_ptr<PositionRng> rng_;
    IdTable<TreeID, NodeRecord> nodes_;
    std::unique_ptr<ParentOrders> orders_;
};

}  // namespace vesk
