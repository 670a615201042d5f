/*
 * Reads and edits a movable tree that either lives in a document or stands free with its own lock.
 * Each indexed edit first checks its arguments against the tree and builds a plan of ops with
 * their events, then carries the plan out: recorded through a write hold on a transaction, or
 * applied directly to the detached tree. Planning is shared, so both kinds of tree accept and
 * refuse the same edits. Reads go through one helper that takes whichever lock fits. Attaching
 * replays the source's nodes as new creates in the target document, so every copied node gets a
 * new id and its meta map is copied along with it.
 */
#include "vesk/document/handler/tree.hpp"

#include <deque>
#include <limits>
#include <map>
#include <utility>

#include "vesk/containers/tree/tree_state.hpp"
#include "vesk/document/handler/handler.hpp"
#include "vesk/document/handler/write_hold.hpp"

namespace vesk {

using handler_detail::state_as;
using handler_detail::with_txn;
using handler_detail::WriteHold;

// A free-standing tree: its own node table and ordered children (a tree state that
// belongs to no document), a detached meta map per node, and the counter its ops and
// new node ids take.
struct DetachedTreeContent {
    // Peer part of every id made in a detached tree. These ids don't carry over: attaching creates
    // each node again under an id from the transaction.
    static constexpr PeerID kPeer = std::numeric_limits<PeerID>::max();

    TreeState tree{ContainerIdx::from_index_and_type(0, ContainerType::Tree), kPeer};
    std::map<TreeID, MapHandler> metas;
    // Shared by ops and node ids: a node's id is the counter of the op that creates it. If a
    // create at counter 5 also has to give two siblings new keys, the node is 5, the moves take 6
    // and 7, and the next node is 8.
    Counter next_counter = 0;

    // The lamport equals the counter, since a detached tree has a single writer and its ops are
    // already in one order. Each call uses up a number, even if the op is then refused.
    IdFull next_op_id() {
        const IdFull id{kPeer, static_cast<Lamport>(next_counter), next_counter};
        ++next_counter;
        return id;
    }
};

namespace {

VeskError tree_error(VeskTreeError e) { return VeskError::tree_error(std::move(e)); }

// Root, or a node of the tree that is alive.
Result<void> check_parent(const TreeState& s, TreeParent parent) {
    switch (parent.kind()) {
        case TreeParent::Kind::Root: return {};
        case TreeParent::Kind::Node:
            // The lookup has three answers: false for alive, true for deleted, and nothing for an
            // unknown id. Comparing with an engaged false turns away the last two together.
            if (s.is_deleted(parent.node_id()) != std::optional<bool>(false)) {
                return fail(tree_error(VeskTreeError::deleted_or_not_exist(parent.node_id())));
            }
            return {};
        default: return fail(tree_error(VeskTreeError::invalid_parent()));
    }
}

// Moves and deletes call this before they look up the node's record, which they then dereference
// without a null check.
Result<void> check_alive(const TreeState& s, TreeID target) {
    if (s.is_deleted(target) != std::optional<bool>(false)) {
        return fail(tree_error(VeskTreeError::deleted_or_not_exist(target)));
    }
    return {};
}

// One op a call records, with the event item it shows.
struct PlannedOp {
    TreeOp op;
    TreeEventAction action;
};

// The ops that place a node at `index` under `parent`: its own op, then one move per
// sibling that had to take a new key, to the indexes after `index`, in order. Held as
// the position answer itself, so that a plain call builds no list of its own.
struct Plan {
    std::optional<PlannedOp> first;  // none: nothing to record
    std::vector<std::pair<TreeID, FractionalIndex>> rearranged;
    TreeParent parent = TreeParent::root();
    std::size_t index = 0;

    // Calls `each(op, action)` in order; the first failure ends the walk.
    template <class F>
    Result<void> for_each(F&& each) {
        // An empty plan succeeds without calling `each`, which is how a move to the node's present
        // place ends.
        if (!first) return {};
        // Moves the op out of the plan, so a plan can be walked only once.
        auto r = each(std::move(first->op), std::move(first->action));
        if (!r.has_value()) return r;
        const auto p = parent.to_op_parent();
        for (std::size_t k = 0; k < rearranged.size(); ++k) {
            auto& [id, key] = rearranged[k];
            // The siblings follow the placed node directly. With `index` 2 and two rearranged
            // siblings, they are reported at 3 and 4.
            const std::size_t at = index + 1 + k;
            // Old and new place are the same in this event, because the sibling gets a new key but
            // keeps its parent and index. By now the first op has taken effect, so the index
            // already counts the placed node.
            r = each(TreeOp::move(id, parent, key), TreeMove{p, at, key, p, at});
            if (!r.has_value()) return r;
        }
        return {};
    }
};

// Takes only the sibling list from `pos`; callers have already put its key into both the op and
// the event.
Plan placing(TreeOp first, TreeEventAction action, TreePosition&& pos, TreeParent parent, std::size_t index) {
    return Plan{PlannedOp{std::move(first), std::move(action)}, std::move(pos.rearranged), parent, index};
}

// Changes no node itself: the caller chooses `target` beforehand and must record the plan's first
// op under that same id. An index the parent can't take comes back as the error of
// `position_for_index`.
Result<Plan> plan_create(TreeState& tree, TreeID target, TreeParent parent, std::size_t index) {
    auto ok = check_parent(tree, parent);
    if (!ok.has_value()) return fail(ok.error());
    auto pos = tree.position_for_index(target, parent, index);
    if (!pos.has_value()) return fail(pos.error());
    // The op copies the key and the event then takes it by move, so these two lines must stay in
    // this order.
    TreeOp op = TreeOp::create(target, parent, pos->key);
    TreeCreate action{parent.to_op_parent(), index, std::move(pos->key)};
    return placing(std::move(op), std::move(action), std::move(*pos), parent, index);
}

// Nothing to record when the node already sits there.
Result<Plan> plan_move(TreeState& tree, TreeID target, TreeParent parent, std::size_t index) {
    // The checks run from the node to its new parent, then the cycle, then the index, so a call
    // with several mistakes reports the first of these.
    auto alive = check_alive(tree, target);
    if (!alive.has_value()) return fail(alive.error());
    auto ok = check_parent(tree, parent);
    if (!ok.has_value()) return fail(ok.error());
    // Moving a node below its own descendant would cut that branch off from the root.
    if (tree.is_ancestor_of(target, parent)) return fail(tree_error(VeskTreeError::cyclic_move()));
    // The old place is read while planning, since once the op is applied the tree only knows the
    // new one.
    const TreeParent old_parent = tree.node(target)->parent;
    const std::size_t old_index = tree.index_of(target).value_or(0);
    // `index` is the place after the move, so a node that stays under its parent doesn't count
    // itself. Among three siblings, one of them may go to 0 through 2, while a node from another
    // parent may go to 0 through 3.
    const std::size_t len = tree.children_len(parent) - (old_parent == parent ? 1 : 0);
    if (index > len) return fail(tree_error(VeskTreeError::index_out_of_bound(len, index)));
    // Tested before a position is asked for, so a move that changes nothing produces no op and
    // gives no sibling a new key.
    if (old_parent == parent && old_index == index) return Plan{};
    auto pos = tree.position_for_index(target, parent, index);
    if (!pos.has_value()) return fail(pos.error());
    TreeOp op = TreeOp::move(target, parent, pos->key);
    TreeMove action{parent.to_op_parent(), index, std::move(pos->key), old_parent.to_op_parent(), old_index};
    return placing(std::move(op), std::move(action), std::move(*pos), parent, index);
}

// Plans a single op for the target alone; its descendants get no ops of their own. The event
// carries the place the node is leaving.
Result<Plan> plan_delete(const TreeState& tree, TreeID target) {
    auto alive = check_alive(tree, target);
    if (!alive.has_value()) return fail(alive.error());
    const TreeParent old_parent = tree.node(target)->parent;
    const std::size_t old_index = tree.index_of(target).value_or(0);
    Plan out;
    out.first = PlannedOp{TreeOp::deletion(target), TreeDelete{old_parent.to_op_parent(), old_index}};
    return out;
}

Result<void> record_tree_op(WriteHold& hold, TreeOp op, TreeEventAction action) {
    // Read before the event is built, as the change item needs the id next to the action.
    const TreeID target = op.target;
    return hold.record(RawOpContent(OpContent(TreeNodeOp{op})),
                       OpHint(OpHint::TreeChange{TreeDiffItem{target, std::move(action)}}));
}

// Records the planned ops in order; the first failure ends the call with the ops before
// it kept.
Result<void> record_all(WriteHold& hold, Plan plan) {
    // Each op passes through the hold on its own, so a failure partway leaves the node placed and
    // some siblings still on their old keys.
    return plan.for_each(
        [&](TreeOp op, TreeEventAction action) { return record_tree_op(hold, std::move(op), std::move(action)); });
}

// Applies the planned ops to a detached tree, each under a fresh id of its own.
Result<void> apply_detached(DetachedTreeContent& d, Plan plan) {
    return plan.for_each([&](TreeOp op, TreeEventAction) -> Result<void> {
        // The event action is dropped, because a detached tree reports to no document. The id is
        // taken in plan order, which gives the first op the counter that `create` used for its
        // node id.
        auto r = d.tree.apply_local_op(op, d.next_op_id());
        if (!r.has_value()) return fail(r.error());
        return {};
    });
}

// Runs `read(tree)` under the document-state lock or the detached tree's own lock.
template <class F>
auto read_tree(const std::optional<AttachedHandler>& h, const std::shared_ptr<TreeHandler::Detached>& detached, F&& read)
    -> decltype(read(std::declval<const TreeState&>())) {
    // The lock lasts until `read` has returned, so `read` must hand back values and not references
    // into the tree.
    if (!h) {
        auto d = detached->lock();
        // The cast gives `read` the same const view in both branches, so a reader can't change a
        // detached tree by accident.
        return read(static_cast<const TreeState&>(d->content.tree));
    }
    auto state = h->inner().state->lock();
    auto s = state_as<TreeState>(*state, h->idx);
    if (!s.has_value()) return fail(s.error());
    return read(static_cast<const TreeState&>(**s));
}

// The pointer leads into the state the hold exposes, so callers use it only while their hold
// exists.
Result<TreeState*> tree_in(WriteHold& hold, const AttachedHandler& h) {
    return state_as<TreeState>(hold.state(), h.idx);
}

}  // namespace

TreeHandler TreeHandler::new_detached_state() { return TreeHandler(std::make_shared<Detached>()); }

ContainerID TreeHandler::id() const {
    if (attached_) return attached_->id;
    return handler_detail::detached_id(ContainerType::Tree);
}

// Empty for a handler that was never detached, and for a detached one until `attach` has copied it
// completely.
std::optional<AttachedHandler> TreeHandler::attached_copy() const {
    if (!detached_) return std::nullopt;
    auto d = detached_->lock();
    return d->attached;
}

Handler TreeHandler::to_handler() const { return Handler(*this); }

// Identifies the shared detached state: handlers on the same state return the same address, and an
// attached handler returns null.
const void* TreeHandler::detached_key() const noexcept { return detached_.get(); }

// Copies the handlers out under the lock, in node id order. Maps of deleted nodes are included,
// since deleting a node leaves its entry in place.
std::vector<MapHandler> TreeHandler::detached_meta_maps() const {
    std::vector<MapHandler> out;
    if (!detached_) return out;
    auto d = detached_->lock();
    out.reserve(d->content.metas.size());
    for (const auto& [id, meta] : d->content.metas) out.push_back(meta);
    return out;
}

Result<VeskValue> TreeHandler::get_value() const {
    if (!attached_) {
        auto d = detached_->lock();
        return d->content.tree.get_value();
    }
    return handler_detail::attached_value(*attached_);
}

Result<TreeID> TreeHandler::create(TreeParent parent, std::size_t index) {
    if (!attached_) {
        // Held from choosing the id to storing the meta map, so no other edit can take the counter
        // in between.
        auto d = detached_->lock();
        DetachedTreeContent& c = d->content;
        const TreeID target{DetachedTreeContent::kPeer, c.next_counter};
        auto ops = plan_create(c.tree, target, parent, index);
        if (!ops.has_value()) return fail(ops.error());
        auto r = apply_detached(c, std::move(*ops));
        // Asks the tree instead of the result: the create may have gone through and a later
        // sibling move failed. The node then exists although the call returns an error, and it
        // still needs its meta map.
        if (c.tree.contains(target)) c.metas.emplace(target, MapHandler::new_detached_state());
        if (!r.has_value()) return fail(r.error());
        return target;
    }
    return with_txn(attached_->inner(), [&](Transaction& txn) { return create_with_txn(txn, parent, index); });
}

Result<TreeID> TreeHandler::create_with_txn(Transaction& txn, TreeParent parent, std::size_t index) {
    if (!attached_) return fail(VeskError::misuse_detached_container("inner_state"));
    WriteHold hold(txn, *attached_);
    auto s = tree_in(hold, *attached_);
    if (!s.has_value()) return fail(s.error());
    // The id is the transaction's next op, so the create has to be the first thing recorded after
    // this line. The plan keeps to that by putting sibling moves behind it.
    const TreeID target{txn.peer, txn.next_counter};
    auto ops = plan_create(**s, target, parent, index);
    if (!ops.has_value()) return fail(ops.error());
    auto r = record_all(hold, std::move(*ops));
    if (!r.has_value()) return fail(r.error());
    return target;
}

Result<void> TreeHandler::mov(TreeID target, TreeParent parent, std::size_t index) {
    if (!attached_) {
        auto d = detached_->lock();
        auto ops = plan_move(d->content.tree, target, parent, index);
        if (!ops.has_value()) return fail(ops.error());
        // An empty plan passes through here as success and uses no counter.
        return apply_detached(d->content, std::move(*ops));
    }
    return with_txn(attached_->inner(), [&](Transaction& txn) { return mov_with_txn(txn, target, parent, index); });
}

Result<void> TreeHandler::mov_with_txn(Transaction& txn, TreeID target, TreeParent parent, std::size_t index) {
    if (!attached_) return fail(VeskError::misuse_detached_container("inner_state"));
    WriteHold hold(txn, *attached_);
    auto s = tree_in(hold, *attached_);
    if (!s.has_value()) return fail(s.error());
    auto ops = plan_move(**s, target, parent, index);
    if (!ops.has_value()) return fail(ops.error());
    return record_all(hold, std::move(*ops));
}

Result<void> TreeHandler::delete_node(TreeID target) {
    if (!attached_) {
        auto d = detached_->lock();
        auto ops = plan_delete(d->content.tree, target);
        if (!ops.has_value()) return fail(ops.error());
        return apply_detached(d->content, std::move(*ops));
    }
    return with_txn(attached_->inner(), [&](Transaction& txn) { return delete_with_txn(txn, target); });
}

Result<void> TreeHandler::delete_with_txn(Transaction& txn, TreeID target) {
    if (!attached_) return fail(VeskError::misuse_detached_container("inner_state"));
    WriteHold hold(txn, *attached_);
    auto s = tree_in(hold, *attached_);
    if (!s.has_value()) return fail(s.error());
    auto ops = plan_delete(**s, target);
    if (!ops.has_value()) return fail(ops.error());
    return record_all(hold, std::move(*ops));
}

// For callers that already have the node's id and its key. No sibling is given a new key, and
// `index` goes only into the event, while the op carries `position`.
Result<void> TreeHandler::create_with_position(Transaction& txn, TreeID target, TreeParent parent, std::size_t index,
                                               FractionalIndex position) {
    if (!attached_) return fail(VeskError::misuse_detached_container("inner_state"));
    WriteHold hold(txn, *attached_);
    auto s = tree_in(hold, *attached_);
    if (!s.has_value()) return fail(s.error());
    // The caller supplies the id here, so it could be one already in use; `create_with_txn` takes
    // a new one and needs no such test.
    if ((*s)->contains(target)) return fail(VeskError::arg_err("the tree already holds this node"));
    auto ok = check_parent(**s, parent);
    if (!ok.has_value()) return ok;
    const auto op_parent = parent.to_op_parent();
    return record_tree_op(hold, TreeOp::create(target, parent, position), TreeCreate{op_parent, index, position});
}

// Always records an op, even if the node already has this parent and key, unlike the indexed move.
Result<void> TreeHandler::move_with_position(Transaction& txn, TreeID target, TreeParent parent, std::size_t index,
                                             FractionalIndex position) {
    if (!attached_) return fail(VeskError::misuse_detached_container("inner_state"));
    WriteHold hold(txn, *attached_);
    auto s = tree_in(hold, *attached_);
    if (!s.has_value()) return fail(s.error());
    TreeState& tree = **s;
    const NodeRecord* r = tree.node(target);
    if (r == nullptr) return fail(tree_error(VeskTreeError::deleted_or_not_exist(target)));
    auto ok = check_parent(tree, parent);
    if (!ok.has_value()) return ok;
    if (tree.is_ancestor_of(target, parent)) return fail(tree_error(VeskTreeError::cyclic_move()));
    // Copied out of the record before anything is written, because recording the move changes the
    // node's parent.
    const TreeParent old_parent = r->parent;
    const std::size_t old_index = tree.index_of(target).value_or(0);
    return record_tree_op(hold, TreeOp::move(target, parent, position),
                          TreeMove{parent.to_op_parent(), index, position, old_parent.to_op_parent(), old_index});
}

Result<TreeHandler> TreeHandler::attach(Transaction& txn, const AttachedHandler& parent, const ContainerID& new_id) const {
    // A wrong container type is treated as a programming error and goes to `fatal`, not back to
    // the caller as a failed result.
    if (new_id.get_type() != ContainerType::Tree) {
        fatal("called `Result::unwrap()` on an `Err` value: UnexpectedContainerType");
    }
    // The copy belongs to the parent's document, wherever the source lives.
    auto target = AttachedHandler::make(new_id, parent.doc);
    if (!target.has_value()) return fail(target.error());
    TreeHandler h(std::move(*target));
    const AttachedHandler& into = *h.attached_;

    if (!attached_) {
        // Held for the whole copy: the order is txn, detached state, history, state.
        auto d = detached_->lock();
        const DetachedTreeContent& c = d->content;
        // Breadth first: a node is created before its children, its meta map right after it.
        struct Pending {
            TreeParent new_parent;
            TreeID source;
            std::size_t index;
        };
        std::deque<Pending> queue;
        // `i` is both the child's place in the source and its index in the copy. Children are
        // queued from 0 up, so when child 2 is created, 0 and 1 are already there and the index is
        // in range.
        const auto enqueue_children = [&](TreeParent source_parent, TreeParent new_parent) {
            const std::vector<TreeID> kids = c.tree.children(source_parent);
            for (std::size_t i = 0; i < kids.size(); ++i) queue.push_back(Pending{new_parent, kids[i], i});
        };
        enqueue_children(TreeParent::root(), TreeParent::root());
        while (!queue.empty()) {
            const Pending p = queue.front();
            queue.pop_front();
            auto made = h.create_with_txn(txn, p.new_parent, p.index);
            if (!made.has_value()) return fail(made.error());
            if (auto it = c.metas.find(p.source); it != c.metas.end()) {
                // The map is attached under the id of the new node, not the source's, since a meta
                // container is named after its node.
                auto meta = it->second.attach(txn, into, TreeState::meta_container(*made));
                if (!meta.has_value()) return fail(meta.error());
            }
            // Pairs the source node with its copy, so the children are read from the old tree and
            // created under the new one.
            enqueue_children(TreeParent::node(p.source), TreeParent::node(*made));
        }
        // Set only after the last node is copied; an early return leaves the source without a link
        // to a partial copy.
        d->attached = into;
        return h;
    }

    // Attached source: its alive nodes as they stand now, replayed depth first.
    auto nested = hierarchy(TreeParent::root());
    if (!nested.has_value()) return fail(nested.error());
    struct Frame {
        const NestedNode* node;
        TreeParent new_parent;
    };
    std::vector<Frame> stack;
    // Pushed in reverse so that the first root is popped first. For roots A and B, where A has
    // child C, the creates run A, C, B, and B finds A in place when it asks for index 1.
    for (auto it = nested->rbegin(); it != nested->rend(); ++it) stack.push_back(Frame{&*it, TreeParent::root()});
    while (!stack.empty()) {
        const Frame f = stack.back();
        stack.pop_back();
        auto made = h.create_with_txn(txn, f.new_parent, f.node->index);
        if (!made.has_value()) return fail(made.error());
        // The source map is looked up in this handler's document, while the copy goes to the
        // parent's, and the two may differ.
        auto source_meta = AttachedHandler::make(TreeState::meta_container(f.node->id), attached_->doc);
        if (!source_meta.has_value()) return fail(source_meta.error());
        auto meta = MapHandler(std::move(*source_meta)).attach(txn, into, TreeState::meta_container(*made));
        if (!meta.has_value()) return fail(meta.error());
        const auto& kids = f.node->children;
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(Frame{&*it, TreeParent::node(*made)});
    }
    return h;
}

Result<MapHandler> TreeHandler::node_meta(TreeID target) const {
    if (!attached_) {
        auto d = detached_->lock();
        // Looks in the meta table and not in the tree, so a deleted node's map can still be
        // reached.
        auto it = d->content.metas.find(target);
        if (it == d->content.metas.end()) return fail(tree_error(VeskTreeError::node_not_exist(target)));
        return it->second;
    }
    auto lacks = lacks_node(target);
    if (!lacks.has_value()) return fail(lacks.error());
    if (*lacks) return fail(tree_error(VeskTreeError::node_not_exist(target)));
    auto h = AttachedHandler::make(TreeState::meta_container(target), attached_->doc);
    if (!h.has_value()) return fail(h.error());
    return MapHandler(std::move(*h));
}

Result<std::vector<TreeID>> TreeHandler::children(TreeParent parent) const {
    return read_tree(attached_, detached_,
                     [&](const TreeState& t) -> Result<std::vector<TreeID>> { return t.children(parent); });
}

// An unknown node is an empty answer here and not an error; errors come only from reaching the
// tree's state.
Result<std::optional<TreeParent>> TreeHandler::node_parent(TreeID target) const {
    return read_tree(attached_, detached_, [&](const TreeState& t) -> Result<std::optional<TreeParent>> {
        const NodeRecord* r = t.node(target);
        if (r == nullptr) return std::optional<TreeParent>();
        return std::optional<TreeParent>(r->parent);
    });
}

Result<bool> TreeHandler::lacks_node(TreeID target) const {
    return read_tree(attached_, detached_, [&](const TreeState& t) -> Result<bool> { return !t.contains(target); });
}

// Unlike `lacks_node`, which answers for any id, this fails for an id the tree has never held, so
// true means the node existed and was deleted.
Result<bool> TreeHandler::is_deleted(TreeID target) const {
    return read_tree(attached_, detached_, [&](const TreeState& t) -> Result<bool> {
        auto d = t.is_deleted(target);
        if (!d.has_value()) return fail(tree_error(VeskTreeError::node_not_exist(target)));
        return *d;
    });
}

Result<std::optional<std::size_t>> TreeHandler::index_of(TreeID target) const {
    return read_tree(attached_, detached_,
                     [&](const TreeState& t) -> Result<std::optional<std::size_t>> { return t.index_of(target); });
}

Result<std::vector<NestedNode>> TreeHandler::hierarchy(TreeParent parent) const {
    return read_tree(attached_, detached_,
                     [&](const TreeState& t) -> Result<std::vector<NestedNode>> { return t.nested_children(parent); });
}

}  // namespace vesk
