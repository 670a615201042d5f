#include "vesk/document/handler/tree.hpp"

#include "vesk/containers/tree/tree_state.hpp"
#include "vesk/document/handler/handler.hpp"
#include "vesk/document/handler/write_hold.hpp"

namespace vesk {

using handler_detail::state_as;
using handler_detail::with_txn;
using handler_detail::WriteHold;

namespace {

VeskError tree_error(VeskTreeError e) { return VeskError::tree_error(std::move(e)); }

// Root, or a node of the tree that is alive.
Result<void> check_parent(const TreeState& s, TreeParent parent) {
    switch (parent.kind()) {
        case TreeParent::Kind::Root: return {};
        case TreeParent::Kind::Node:
            if (s.is_deleted(parent.node_id()) != std::optional<bool>(false)) {
                return fail(tree_error(VeskTreeError::deleted_or_not_exist(parent.node_id())));
            }
            return {};
        default: return fail(tree_error(VeskTreeError::invalid_parent()));
    }
}

Result<void> check_alive(const TreeState& s, TreeID target) {
    if (s.is_deleted(target) != std::optional<bool>(false)) {
        return fail(tree_error(VeskTreeError::deleted_or_not_exist(target)));
    }
    return {};
}

Result<void> record_tree_op(WriteHold& hold, TreeOp op, TreeEventAction action) {
    const TreeID target = op.target;
    std::vector<TreeDiffItem> items{TreeDiffItem{target, std::move(action)}};
    return hold.record(RawOpContent(OpContent(TreeNodeOp{Rc<TreeOp>::make(std::move(op))})),
                       OpHint(OpHint::TreeChange{std::move(items)}));
}

// The siblings that had to take new keys move to the indexes after `index`, in order.
Result<void> record_rearranged(WriteHold& hold, const TreePosition& pos, TreeParent parent, std::size_t index) {
    const auto p = parent.to_op_parent();
    for (std::size_t k = 0; k < pos.rearranged.size(); ++k) {
        const auto& [id, key] = pos.rearranged[k];
        const std::size_t at = index + 1 + k;
        auto r = record_tree_op(hold, TreeOp::move(id, parent, key), TreeMove{p, at, key, p, at});
        if (!r.has_value()) return r;
    }
    return {};
}

// Runs `read(tree)` under the document-state lock.
template <class F>
auto read_tree(const AttachedHandler& h, F&& read) -> decltype(read(std::declval<const TreeState&>())) {
    auto state = h.inner().state->lock();
    auto s = state_as<TreeState>(*state, h.idx);
    if (!s.has_value()) return fail(s.error());
    return read(static_cast<const TreeState&>(**s));
}

// The tree under a write hold, with `target` alive in it.
Result<TreeState*> alive_in(WriteHold& hold, const AttachedHandler& h, TreeID target) {
    auto s = state_as<TreeState>(hold.state(), h.idx);
    if (!s.has_value()) return fail(s.error());
    auto alive = check_alive(**s, target);
    if (!alive.has_value()) return fail(alive.error());
    return *s;
}

}  // namespace

Result<VeskValue> TreeHandler::get_value() const { return handler_detail::attached_value(attached_); }

Result<TreeID> TreeHandler::create(TreeParent parent, std::size_t index) {
    return with_txn(attached_.inner(), [&](Transaction& txn) { return create_with_txn(txn, parent, index); });
}

Result<TreeID> TreeHandler::create_with_txn(Transaction& txn, TreeParent parent, std::size_t index) {
    WriteHold hold(txn, attached_);
    auto s = state_as<TreeState>(hold.state(), attached_.idx);
    if (!s.has_value()) return fail(s.error());
    TreeState& tree = **s;
    auto ok = check_parent(tree, parent);
    if (!ok.has_value()) return fail(ok.error());
    const TreeID target{txn.peer, txn.next_counter};
    auto pos = tree.position_for_index(target, parent, index);
    if (!pos.has_value()) return fail(pos.error());
    auto r = record_tree_op(hold, TreeOp::create(target, parent, pos->key), TreeCreate{parent.to_op_parent(), index, pos->key});
    if (!r.has_value()) return fail(r.error());
    auto moved = record_rearranged(hold, *pos, parent, index);
    if (!moved.has_value()) return fail(moved.error());
    return target;
}

Result<void> TreeHandler::mov(TreeID target, TreeParent parent, std::size_t index) {
    return with_txn(attached_.inner(), [&](Transaction& txn) { return mov_with_txn(txn, target, parent, index); });
}

Result<void> TreeHandler::mov_with_txn(Transaction& txn, TreeID target, TreeParent parent, std::size_t index) {
    WriteHold hold(txn, attached_);
    auto s = alive_in(hold, attached_, target);
    if (!s.has_value()) return fail(s.error());
    TreeState& tree = **s;
    auto ok = check_parent(tree, parent);
    if (!ok.has_value()) return ok;
    if (tree.is_ancestor_of(target, parent)) return fail(tree_error(VeskTreeError::cyclic_move()));
    const TreeParent old_parent = tree.node(target)->parent;
    const std::size_t old_index = tree.index_of(target).value_or(0);
    const std::size_t len = tree.children_len(parent) - (old_parent == parent ? 1 : 0);
    if (index > len) return fail(tree_error(VeskTreeError::index_out_of_bound(len, index)));
    if (old_parent == parent && old_index == index) return {};
    auto pos = tree.position_for_index(target, parent, index);
    if (!pos.has_value()) return fail(pos.error());
    auto r = record_tree_op(hold, TreeOp::move(target, parent, pos->key),
                    TreeMove{parent.to_op_parent(), index, pos->key, old_parent.to_op_parent(), old_index});
    if (!r.has_value()) return r;
    return record_rearranged(hold, *pos, parent, index);
}

Result<void> TreeHandler::delete_node(TreeID target) {
    return with_txn(attached_.inner(), [&](Transaction& txn) { return delete_with_txn(txn, target); });
}

Result<void> TreeHandler::delete_with_txn(Transaction& txn, TreeID target) {
    WriteHold hold(txn, attached_);
    auto s = alive_in(hold, attached_, target);
    if (!s.has_value()) return fail(s.error());
    TreeState& tree = **s;
    const TreeParent old_parent = tree.node(target)->parent;
    const std::size_t old_index = tree.index_of(target).value_or(0);
    return record_tree_op(hold, TreeOp::deletion(target), TreeDelete{old_parent.to_op_parent(), old_index});
}

Result<TreeHandler> TreeHandler::attach(Transaction&, const AttachedHandler&, const ContainerID&) const {
    return fail(VeskError::not_implemented("copying this container kind"));
}

Result<MapHandler> TreeHandler::node_meta(TreeID target) const {
    auto lacks = lacks_node(target);
    if (!lacks.has_value()) return fail(lacks.error());
    if (*lacks) return fail(tree_error(VeskTreeError::node_not_exist(target)));
    auto h = AttachedHandler::make(TreeState::meta_container(target), attached_.doc);
    if (!h.has_value()) return fail(h.error());
    return MapHandler(std::move(*h));
}

Result<std::vector<TreeID>> TreeHandler::children(TreeParent parent) const {
    return read_tree(attached_, [&](const TreeState& t) -> Result<std::vector<TreeID>> { return t.children(parent); });
}

Result<std::optional<TreeParent>> TreeHandler::node_parent(TreeID target) const {
    return read_tree(attached_, [&](const TreeState& t) -> Result<std::optional<TreeParent>> {
        const NodeRecord* r = t.node(target);
        if (r == nullptr) return std::optional<TreeParent>();
        return std::optional<TreeParent>(r->parent);
    });
}

Result<bool> TreeHandler::lacks_node(TreeID target) const {
    return read_tree(attached_, [&](const TreeState& t) -> Result<bool> { return !t.contains(target); });
}

Result<bool> TreeHandler::is_deleted(TreeID target) const {
    return read_tree(attached_, [&](const TreeState& t) -> Result<bool> {
        auto d = t.is_deleted(target);
        if (!d.has_value()) return fail(tree_error(VeskTreeError::node_not_exist(target)));
        return *d;
    });
}

Result<std::optional<std::size_t>> TreeHandler::index_of(TreeID target) const {
    return read_tree(attached_, [&](const TreeState& t) -> Result<std::optional<std::size_t>> { return t.index_of(target); });
}

}  // namespace vesk
