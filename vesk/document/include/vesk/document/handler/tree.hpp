#pragma once
// Reading and editing a movable tree: nodes created, moved and deleted at an index
// among their parent's children, each with a meta map. Indexes count the parent's
// children with the node itself left out where it already hangs. A call that fails
// records nothing; a call that has to give new keys to a run of siblings records one
// move per sibling after its own op.
//
// A detached tree keeps its own nodes (ids with peer 2^64 − 1 and the handler's own
// counter), each with a detached meta map; inserting it into a document replays it
// with new ids, parents before children, each node's meta map right after the node.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vesk/document/handler/attached_handler.hpp"
#include "vesk/document/handler/map.hpp"
#include "vesk/history/change/tree_op.hpp"
#include "vesk/primitives/fractional_index.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

class Handler;
struct DetachedTreeContent;
struct NestedNode;

class TreeHandler {
public:
    using Detached = DetachedState<DetachedTreeContent>;

    explicit TreeHandler(AttachedHandler attached) : attached_(std::move(attached)) {}
    static TreeHandler new_detached_state();

    bool is_attached() const noexcept { return attached_.has_value(); }
    const std::optional<AttachedHandler>& attached() const noexcept { return attached_; }
    // The container id; a detached tree shows the placeholder id of its kind.
    ContainerID id() const;
    // Where a detached tree was last written (none for an attached one or one never inserted).
    std::optional<AttachedHandler> attached_copy() const;
    Result<VeskValue> get_value() const;

    // A new node under `parent` (Root or an alive node) at `index`.
    Result<TreeID> create(TreeParent parent, std::size_t index);
    Result<TreeID> create_with_txn(Transaction& txn, TreeParent parent, std::size_t index);
    // Moves an alive node; the same parent and index records nothing.
    Result<void> mov(TreeID target, TreeParent parent, std::size_t index);
    Result<void> mov_with_txn(Transaction& txn, TreeID target, TreeParent parent, std::size_t index);
    // Deletes an alive node with its subtree.
    Result<void> delete_node(TreeID target);
    Result<void> delete_with_txn(Transaction& txn, TreeID target);

    // One create op of `target` under `parent` at `index` with a key already chosen.
    Result<void> create_with_position(Transaction& txn, TreeID target, TreeParent parent, std::size_t index,
                                      FractionalIndex position);
    // One move op of a node the tree holds to `parent` at `index` with a key already chosen.
    Result<void> move_with_position(Transaction& txn, TreeID target, TreeParent parent, std::size_t index,
                                    FractionalIndex position);

    // Writes this tree's alive nodes into the new tree `new_id`, created by an op of
    // `txn` in `parent`'s container: every node gets a new id and key, shape, sibling
    // order and meta maps are kept.
    Result<TreeHandler> attach(Transaction& txn, const AttachedHandler& parent, const ContainerID& new_id) const;
    Handler to_handler() const;

    // The node's meta map (deleted nodes included).
    Result<MapHandler> node_meta(TreeID target) const;

    Result<std::vector<TreeID>> children(TreeParent parent) const;
    // None when the tree holds no such node.
    Result<std::optional<TreeParent>> node_parent(TreeID target) const;
    Result<bool> lacks_node(TreeID target) const;
    // TreeNodeNotExist for a node the tree does not hold.
    Result<bool> is_deleted(TreeID target) const;
    Result<std::optional<std::size_t>> index_of(TreeID target) const;
    // The nodes under `parent` in sibling order, each with its own children.
    Result<std::vector<NestedNode>> hierarchy(TreeParent parent) const;

    // The shared detached state (none for an attached tree).
    const std::shared_ptr<Detached>& detached_state() const noexcept { return detached_; }
    // The address of the detached state, for telling containers apart (null when attached).
    const void* detached_key() const noexcept;
    // The meta maps of a detached tree's nodes, in node order (empty for an attached tree).
    std::vector<MapHandler> detached_meta_maps() const;

private:
    explicit TreeHandler(std::shared_ptr<Detached> d) : detached_(std::move(d)) {}

    std::optional<AttachedHandler> attached_;
    std::shared_ptr<Detached> detached_;
};

}  // namespace vesk
