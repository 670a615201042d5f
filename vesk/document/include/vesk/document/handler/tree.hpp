#pragma once
// Reading and editing a movable tree: nodes created, moved and deleted at an index
// among their parent's children, each with a meta map. Indexes count the parent's
// children with the node itself left out where it already hangs. A call that fails
// records nothing; a call that has to give new keys to a run of siblings records one
// move per sibling after its own op.
#include <cstdint>
#include <optional>
#include <vector>

#include "vesk/document/handler/attached_handler.hpp"
#include "vesk/document/handler/map.hpp"
#include "vesk/history/change/tree_op.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

class TreeHandler {
public:
    explicit TreeHandler(AttachedHandler attached) : attached_(std::move(attached)) {}

    const AttachedHandler& attached() const noexcept { return attached_; }
    const ContainerID& id() const noexcept { return attached_.id; }
    bool is_attached() const noexcept { return true; }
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
    // Copying a tree into another container is not built: refused before anything is
    // recorded.
    Result<TreeHandler> attach(Transaction& txn, const AttachedHandler& parent, const ContainerID& new_id) const;
    // The node's meta map (deleted nodes included).
    Result<MapHandler> node_meta(TreeID target) const;

    Result<std::vector<TreeID>> children(TreeParent parent) const;
    // None when the tree holds no such node.
    Result<std::optional<TreeParent>> node_parent(TreeID target) const;
    Result<bool> lacks_node(TreeID target) const;
    // TreeNodeNotExist for a node the tree does not hold.
    Result<bool> is_deleted(TreeID target) const;
    Result<std::optional<std::size_t>> index_of(TreeID target) const;

private:
    AttachedHandler attached_;
};

}  // namespace vesk
