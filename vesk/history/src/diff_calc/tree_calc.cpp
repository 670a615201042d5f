/*
 * Keeps a replayable log of tree moves and turns the step from one version to another into a list
 * of tree delta items. The cache judges each move by the moves before it in Lamport order, so a
 * checkout takes back records from the first point of difference and replays the target's ops from
 * there. A lazily built children index follows the same changes, so that a node coming back can
 * bring its subtree along. The calculator records items straight from incoming ops in the two
 * linear modes; otherwise it finds the common ancestor, collects Lamports and runs the checkout
 * over the locked history cache.
 */
#include "vesk/history/diff_calc/tree_calc.hpp"

#include <algorithm>

#include "vesk/history/dag/history_dag.hpp"
#include "vesk/history/oplog/oplog.hpp"

namespace vesk {
namespace {

ve_core::unexpected<VeskError> corrupt() { return ve_core::unexpected(diff_corruption()); }

bool includes(const VersionVector& vv, const IdFull& id) { return vv.includes(ID{id.peer, id.counter}); }

}  // namespace

// A Delete counts as a move under the deleted root, whatever its own parent field holds, so
// deletions and moves share the same records and ancestor walks.
TreeParent TreeMoveCache::parent_of_op(const TreeOp& op) {
    if (op.kind == TreeOpKind::Delete) return TreeParent::deleted();
    return op.parent;
}

// Judges the move against the effective parents of the moves applied so far, then stores it even
// when it would close a cycle. Ops must therefore come in move order: applying an earlier one late
// would leave later verdicts standing that were reached without it.
Result<bool> TreeMoveCache::apply_move(MoveRecord record) {
    const TreeParent parent = parent_of_op(*record.op);
    auto cycle = is_ancestor_of(record.op->target, parent);
    if (!cycle) return ve_core::unexpected(cycle.error());
    record.effective = !*cycle;
    // Version ends are exclusive: applying the op at counter 4 raises the peer's end to 5.
    const Counter end = static_cast<Counter>(static_cast<std::int64_t>(record.id.counter) + 1);
    if (version_.get(record.id.peer) < end) version_.set(record.id.peer, end);
    const bool effective = record.effective;
    // The key and the target are copied out here because the record is moved into the set below.
    const IdLp key{record.id.peer, record.id.lamport};
    const TreeID target = record.op->target;
    auto [it, fresh] = nodes_[target].insert(std::move(record));
    // ordered_ points at the record held in the node's set, so an entry must leave both containers
    // together, as retreat_op does.
    if (fresh) ordered_[key] = &*it;
    refresh_parent(target);
    return effective;
}

// Undoes apply_move for one record. The argument must be a copy, not the element stored in the
// set, because its id is still read after the erase; records_from hands out such copies.
void TreeMoveCache::retreat_op(const MoveRecord& record) {
    const TreeID target = record.op->target;
    auto it = nodes_.find(target);
    if (it != nodes_.end()) {
        if (it->second.erase(record) > 0) ordered_.erase(IdLp{record.id.peer, record.id.lamport});
        // is_ancestor_of takes presence in nodes_ to mean that the node has records, and the walk
        // limits use the size of nodes_, so an emptied set is dropped.
        if (it->second.empty()) nodes_.erase(it);
        refresh_parent(target);
    }
    // Taking back counter 0 leaves nothing of that peer, so its entry goes away. Otherwise the end
    // drops to the op's own counter: after retreating counter 6 the end is 6, and op 6 counts as
    // missing and can be applied again.
    if (record.id.counter <= 0) {
        version_.remove(record.id.peer);
    } else if (version_.get(record.id.peer) > record.id.counter) {
        version_.set(record.id.peer, record.id.counter);
    }
}

// Walks the node's records from the newest back and skips those refused for a cycle. The pointer
// refers into the node's set and is good only until that record is retreated.
const MoveRecord* TreeMoveCache::last_effective_move(TreeID id) const {
    if (id == kDeletedTreeRoot) return nullptr;
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return nullptr;
    for (auto r = it->second.rbegin(); r != it->second.rend(); ++r) {
        if (r->effective) return &*r;
    }
    return nullptr;
}

// parents_ caches the result of last_effective_move for the ancestor walks. It must be refreshed
// after each change to a node's records, or cycle checks would follow an outdated parent.
void TreeMoveCache::refresh_parent(TreeID id) {
    const MoveRecord* m = last_effective_move(id);
    if (m == nullptr) {
        parents_.erase(id);
    } else {
        parents_.insert_or_assign(id, parent_of_op(*m->op));
    }
}

TreeParent TreeMoveCache::effective_parent(TreeID id) const {
    auto it = parents_.find(id);
    return it == parents_.end() ? TreeParent::unexist() : it->second;
}

// An empty place means that no effective move is left. A deleted node still has a place, under the
// deleted root and without a position.
TreePlace TreeMoveCache::parent_of(TreeID id) const {
    const MoveRecord* m = last_effective_move(id);
    if (m == nullptr) return TreePlace{};
    return TreePlace{parent_of_op(*m->op), m->op->kind == TreeOpKind::Delete ? std::nullopt : m->op->position, m->id};
}

// Climbs the effective parents until it meets the deleted root, so a node deep inside a deleted
// subtree counts as deleted too. A chain ending at Root or Unexist does not.
Result<bool> TreeMoveCache::is_parent_deleted(TreeParent parent) const {
    for (std::size_t steps = 0;; ++steps) {
        switch (parent.kind()) {
            case TreeParent::Kind::Deleted: return true;
            case TreeParent::Kind::Root:
            case TreeParent::Kind::Unexist: return false;
            case TreeParent::Kind::Node: break;
        }
        // With 3 known nodes, steps 0 to 3 may climb and step 4 reports corruption, which ends the
        // walk if the parents form a loop.
        if (steps > nodes_.size()) return corrupt();
        parent = effective_parent(parent.node_id());
    }
}

// The walk starts at the proposed parent itself, so moving a recorded node under itself is also
// found to be a cycle. A node without records is taken as nobody's ancestor, so its first move
// skips the walk.
Result<bool> TreeMoveCache::is_ancestor_of(TreeID ancestor, TreeParent parent) const {
    if (!nodes_.contains(ancestor)) return false;
    for (std::size_t steps = 0; parent.is_node(); ++steps) {
        if (parent.node_id() == ancestor) return true;
        // A node its own parent, or a walk longer than the nodes known: a cycle in the
        // effective moves, which replaying in one order never makes.
        const TreeParent up = effective_parent(parent.node_id());
        if (up == parent || steps > nodes_.size()) return corrupt();
        parent = up;
    }
    return false;
}

std::vector<MoveRecord> TreeMoveCache::records_outside(const VersionVector& vv) const {
    return records_where([&](const MoveRecord& r) { return !includes(vv, r.id); });
}

std::vector<MoveRecord> TreeMoveCache::records_where(const std::function<bool(const MoveRecord&)>& pick) const {
    std::vector<MoveRecord> out;
    for (const auto& [id, set] : nodes_) {
        for (const MoveRecord& r : set) {
            if (pick(r)) out.push_back(r);
        }
    }
    // nodes_ groups records by node, so move order has to be restored by sorting. records_from
    // needs no sort because it reads ordered_.
    std::sort(out.begin(), out.end(), MoveRecordOrder{});
    return out;
}

std::vector<MoveRecord> TreeMoveCache::records_from(IdLp lowest,
                                                   const std::function<bool(const MoveRecord&)>& pick) const {
    std::vector<MoveRecord> out;
    for (auto it = ordered_.lower_bound(lowest); it != ordered_.end(); ++it) {
        if (pick(*it->second)) out.push_back(*it->second);
    }
    return out;
}

// Gives only the key of the first match, which spares replay_start from copying records it would
// not use.
std::optional<IdLp> TreeMoveCache::first_key_from(IdLp lowest,
                                                  const std::function<bool(const MoveRecord&)>& pick) const {
    for (auto it = ordered_.lower_bound(lowest); it != ordered_.end(); ++it) {
        if (pick(*it->second)) return it->first;
    }
    return std::nullopt;
}

std::vector<std::pair<TreeID, TreeParent>> TreeMoveCache::placed_nodes() const {
    std::vector<std::pair<TreeID, TreeParent>> out;
    for (const auto& [id, set] : nodes_) {
        const TreePlace p = parent_of(id);
        // Nodes under the deleted root pass this test and are listed with that parent; only nodes
        // without an effective move are left out.
        if (p.parent.kind() != TreeParent::Kind::Unexist) out.emplace_back(id, p.parent);
    }
    return out;
}

// Takes a snapshot of the cache as it stands now. From then on, each change of an effective parent
// has to go through move_child, or children_of will find the two in disagreement.
void ChildrenIndex::build(const TreeMoveCache& cache) {
    built_ = true;
    children_.clear();
    for (const auto& [id, parent] : cache.placed_nodes()) children_[parent].insert(id);
}

void ChildrenIndex::move_child(TreeID target, TreeParent old_parent, TreeParent new_parent) {
    // Before the first read the cache alone knows where nodes are.
    if (!built_) return;
    if (old_parent.kind() != TreeParent::Kind::Unexist) {
        auto it = children_.find(old_parent);
        if (it != children_.end()) it->second.erase(target);
    }
    if (new_parent.kind() != TreeParent::Kind::Unexist) children_[new_parent].insert(target);
}

// The index supplies only the ids; position and move id come fresh from the cache, which also
// serves to check that both agree on the parent.
Result<std::vector<std::pair<TreeID, TreePlace>>> ChildrenIndex::children_of(const TreeMoveCache& cache,
                                                                            TreeParent parent) {
    if (!built_) build(cache);
    std::vector<std::pair<TreeID, TreePlace>> out;
    auto it = children_.find(parent);
    if (it == children_.end()) return out;
    for (TreeID child : it->second) {
        TreePlace place = cache.parent_of(child);
        // "child … has no last effective move", or listed under another parent.
        if (place.parent.kind() == TreeParent::Kind::Unexist || !(place.parent == parent)) return corrupt();
        out.emplace_back(child, std::move(place));
    }
    // Siblings without a position come first, then by position, and equal positions fall back to
    // the id of the last effective move. This makes the order independent of how the child set
    // iterates.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.second.position;
        const auto& pb = b.second.position;
        if (pa.has_value() != pb.has_value()) return !pa.has_value();
        if (pa && *pa != *pb) return *pa < *pb;
        return IdLp{a.second.id.peer, a.second.id.lamport} < IdLp{b.second.id.peer, b.second.id.lamport};
    });
    return out;
}

namespace {

// Collects the items of one checkout. The cache is held by reference and changes while items are
// added, so subtree reads show the tree as it stands at that step.
struct DiffBuilder {
    TreeMoveCache& cache;
    ChildrenIndex index;
    TreeDelta out;

    // After a Create: the node's subtree, depth first, each node's children together in
    // sibling order.
    Result<void> recreate_subtree(TreeID root) {
        // A parent's item precedes those of its children, so a consumer can apply them in
        // sequence. The stack takes the last child first: for a root with children A and B, the
        // items are A, B, then B's children, then A's.
        std::vector<TreeID> stack{root};
        std::size_t visited = 0;
        while (!stack.empty()) {
            const TreeID n = stack.back();
            stack.pop_back();
            // Each node should be visited once, so more visits than known nodes plus the root
            // means that the children form a loop.
            if (++visited > cache.node_count() + 1) return corrupt();
            auto kids = index.children_of(cache, TreeParent::node(n));
            if (!kids) return ve_core::unexpected(kids.error());
            for (const auto& [child, place] : *kids) {
                if (!place.position) return corrupt();
                out.diff.push_back(TreeDeltaItem{child, TreeMoveAction::Create, TreeParent::node(n), place.position, place.id});
            }
            for (const auto& [child, place] : *kids) stack.push_back(child);
        }
        return {};
    }

    // Adds one item, and after a Create the whole subtree as well: descendants that were hidden
    // below a deleted node come back without any move of their own to report them.
    Result<void> push(TreeID target, TreeMoveAction action, TreeParent parent, std::optional<FractionalIndex> position,
                      IdFull id) {
        // Create and Move place a node among siblings and need a position. Delete and MoveInDelete
        // may go without one.
        if ((action == TreeMoveAction::Create || action == TreeMoveAction::Move) && !position) return corrupt();
        if (action == TreeMoveAction::UnCreate) position.reset();
        out.diff.push_back(TreeDeltaItem{target, action, parent, std::move(position), id});
        if (action == TreeMoveAction::Create) return recreate_subtree(target);
        return {};
    }
};

// Looks past the given move for the target's own creation. A node's id is the peer and counter of
// the op that created it, so a Create counts only when its id equals the target.
bool created_later(const TreeOpHistory& history, TreeID target, const IdLp& move) {
    for (auto it = history.ops.upper_bound(move); it != history.ops.end(); ++it) {
        const auto& [op, counter] = it->second;
        if (op->kind == TreeOpKind::Create && op->target == target && TreeID{it->first.peer, counter} == target) return true;
    }
    return false;
}

// The effective flag is a placeholder here; apply_move sets it when the record is judged.
MoveRecord record_of(const IdLp& key, const std::pair<Rc<TreeOp>, Counter>& entry) {
    return MoveRecord{IdFull{key.peer, key.lamport, entry.second}, entry.first, false};
}

}  // namespace

namespace {

// The smallest Lamport of the ops `b` holds and `a` lacks: each peer's first such op
// has the smallest of its peer's. None when there is no such op; 0 (nothing pruned)
// when the history cannot tell.
std::optional<Lamport> first_lamport_beyond(const VersionVector& a, const VersionVector& b, const LamportOf& lamport_of) {
    std::optional<Lamport> low;
    for (const auto& [peer, end] : b.entries()) {
        // The end in `a` is the counter of the first op it lacks: with peer ends 3 in `a` and 7 in
        // `b`, the Lamport of counter 3 is asked for. Lamports rise along a peer's ops, so 4 to 6
        // need no look.
        const Counter start = a.get(peer);
        if (end <= start) continue;
        const std::optional<Lamport> l = lamport_of ? lamport_of(ID{peer, start}) : std::nullopt;
        const Lamport v = l.value_or(0);
        if (!low || v < *low) low = v;
    }
    return low;
}

// The largest Lamport of the ops `v` holds; none (no bound) when the history cannot tell.
std::optional<Lamport> last_lamport_within(const VersionVector& v, const LamportOf& lamport_of) {
    if (!lamport_of) return std::nullopt;
    Lamport high = 0;
    for (const auto& [peer, end] : v.entries()) {
        if (end <= 0) continue;
        const std::optional<Lamport> l = lamport_of(ID{peer, static_cast<Counter>(end - 1)});
        // A single unknown Lamport drops the bound altogether, since a guess that is too low would
        // cut off ops still to be applied.
        if (!l) return std::nullopt;
        high = std::max(high, *l);
    }
    return high;
}

// The first op of the history, in move order, that `has` holds and `lacks` does not.
std::optional<IdLp> first_op_beyond(const TreeOpHistory& history, const VersionVector& lacks, const VersionVector& has,
                                    const LamportOf& lamport_of) {
    const std::optional<Lamport> low = first_lamport_beyond(lacks, has, lamport_of);
    if (!low) return std::nullopt;
    // Peer 0 makes this the smallest key at that Lamport. The bound comes from the versions and
    // not from this history, so the ops found from here on are still tested one by one.
    for (auto it = history.ops.lower_bound(IdLp{0, *low}); it != history.ops.end(); ++it) {
        const MoveRecord rec = record_of(it->first, it->second);
        if (includes(has, rec.id) && !includes(lacks, rec.id)) return it->first;
    }
    return std::nullopt;
}

// Where a move from `holder` to `target` starts replaying: the first op to bring in or
// the first record `target` lacks, whichever comes first in move order. Every move
// after that point was judged without the first new op or with the first lacking one,
// so all of them are taken back and replayed; the cache keeps only a prefix of the order.
std::optional<IdLp> replay_start(const TreeMoveCache& cache, const VersionVector& holder, const VersionVector& target,
                                 const std::optional<IdLp>& first_in, const LamportOf& lamport_of) {
    std::optional<IdLp> lowest = first_in;
    // Swapping the versions asks for the ops that the holder has and the target lacks. If there
    // are none, only the first op to bring in decides the start.
    if (auto low = first_lamport_beyond(target, holder, lamport_of)) {
        auto lacking = cache.first_key_from(IdLp{0, *low}, [&](const MoveRecord& r) { return !includes(target, r.id); });
        if (lacking && (!lowest || *lacking < *lowest)) lowest = lacking;
    }
    return lowest;
}

// The records from `lowest` on, in ascending order.
std::vector<MoveRecord> records_to_take_back(const TreeMoveCache& cache, const std::optional<IdLp>& lowest) {
    if (!lowest) return {};
    return cache.records_from(*lowest, [](const MoveRecord&) { return true; });
}

// Applies, in move order from `from`, the ops `target` holds that the cache lacks;
// `each` sees every op applied with the place its node had before.
template <class Each>
Result<void> bring_in(TreeMoveCache& cache, const TreeOpHistory& history, const VersionVector& target,
                      const std::optional<IdLp>& from, const LamportOf& lamport_of, Each&& each) {
    if (!from) return {};
    const std::optional<Lamport> high = last_lamport_within(target, lamport_of);
    for (auto it = history.ops.lower_bound(*from); it != history.ops.end(); ++it) {
        // Keys sort by Lamport first, so nothing after this op can belong to the target.
        if (high && it->first.lamport > *high) break;
        MoveRecord rec = record_of(it->first, it->second);
        // Records taken back before this call pass the test again because retreat_op lowered the
        // version, so they are judged anew along with the new ops.
        if (includes(cache.version(), rec.id) || !includes(target, rec.id)) continue;
        // The old place has to be read before apply_move changes it, and the id and op copied
        // before the record is moved away.
        const TreePlace old = cache.parent_of(rec.op->target);
        const IdFull id = rec.id;
        const Rc<TreeOp> op = rec.op;
        auto effective = cache.apply_move(std::move(rec));
        if (!effective) return ve_core::unexpected(effective.error());
        auto ok = each(it->first, id, op, old, *effective);
        if (!ok) return ok;
    }
    return {};
}

}  // namespace

// Works in three steps: bring the cache to `from` silently, retreat towards `ancestor` while
// emitting items, then replay up to `to` while emitting more. An error can leave the cache between
// versions, and the caller must then discard it.
Result<TreeDelta> tree_checkout_diff(TreeMoveCache& cache, const TreeOpHistory& history, const VersionVector& from,
                                     const VersionVector& ancestor, const VersionVector& to, const LamportOf& lamport_of) {
    // Bring the cache to the source without items.
    if (!(cache.version() == from)) {
        const VersionVector current = cache.version();
        const std::optional<IdLp> first_in = first_op_beyond(history, current, from, lamport_of);
        const std::optional<IdLp> start = replay_start(cache, current, from, first_in, lamport_of);
        auto extra = records_to_take_back(cache, start);
        for (auto r = extra.rbegin(); r != extra.rend(); ++r) cache.retreat_op(*r);
        auto ok = bring_in(cache, history, from, start, lamport_of,
                           [](const IdLp&, const IdFull&, const Rc<TreeOp>&, const TreePlace&, bool) -> Result<void> {
                               return {};
                           });
        if (!ok) return ve_core::unexpected(ok.error());
        // apply_move raises only the ends of peers whose ops it applies, so the replay alone may
        // stop short of `from`, for instance where a peer's last op is not in this history.
        cache.set_version(from);
    }

    DiffBuilder b{cache, {}, {}};

    // Retreat to the common ancestor, newest first. A move later in the order than the
    // first move to bring in was judged without it, and one later than the first move
    // taken back was judged with it: both are taken back too and replayed, or peers
    // that received the moves in other orders would keep different moves effective.
    const std::optional<IdLp> first_new = first_op_beyond(history, ancestor, to, lamport_of);
    // Suppose `from` holds moves at Lamports 1, 3 and 5, the ancestor has 1 and 3, and `to` adds
    // one at 2. The start is then 2: moves 5 and 3 are taken back, and 2 and 3 are applied.
    const std::optional<IdLp> start = replay_start(cache, from, ancestor, first_new, lamport_of);
    auto back = records_to_take_back(cache, start);
    for (auto r = back.rbegin(); r != back.rend(); ++r) {
        const MoveRecord& rec = *r;
        cache.retreat_op(rec);
        // A refused move never changed the parent, so taking it back yields no item.
        if (!rec.effective) continue;
        const TreePlace now = cache.parent_of(rec.op->target);
        // Going newest first means that this effective record was the one placing the node, so its
        // op gives the place being left. Another order would make this parent wrong.
        const TreeParent old = TreeMoveCache::parent_of_op(*rec.op);
        // Retreating a node's creation must leave it without a place ("old_parent = …
        // instead" otherwise).
        if (rec.op->target == TreeID{rec.id.peer, rec.id.counter} &&
            now.parent.kind() != TreeParent::Kind::Unexist) {
            return corrupt();
        }
        // The index must follow before the item is pushed, because a Create reads the children
        // from it at once.
        b.index.move_child(rec.op->target, old, now.parent);
        TreeMoveAction action;
        if (now.parent.kind() == TreeParent::Kind::Unexist) {
            action = TreeMoveAction::UnCreate;
        } else {
            // Both sides are judged through their whole ancestry. Leaving a deleted subtree for a
            // live parent is a Create that restores the node, the reverse is a Delete, and a move
            // between two deleted places is MoveInDelete.
            auto old_deleted = cache.is_parent_deleted(old);
            auto new_deleted = cache.is_parent_deleted(now.parent);
            if (!old_deleted || !new_deleted) return corrupt();
            if (*old_deleted && *new_deleted) action = TreeMoveAction::MoveInDelete;
            else if (*old_deleted) action = TreeMoveAction::Create;
            else if (*new_deleted) action = TreeMoveAction::Delete;
            else action = TreeMoveAction::Move;
        }
        auto ok = b.push(rec.op->target, action, now.parent, now.position, now.id);
        if (!ok) return ve_core::unexpected(ok.error());
    }

    // Forward to the target in move order.
    auto forward = bring_in(
        cache, history, to, start, lamport_of,
        [&](const IdLp& key, const IdFull& id, const Rc<TreeOp>& op, const TreePlace& old, bool effective) -> Result<void> {
            // The refused op stays in the cache, where a later replay may judge it differently,
            // but the tree did not change.
            if (!effective) return {};
            const TreeID target = op->target;
            const TreeParent p = TreeMoveCache::parent_of_op(*op);
            auto old_deleted = cache.is_parent_deleted(old.parent);
            auto new_deleted = cache.is_parent_deleted(p);
            if (!old_deleted || !new_deleted) return corrupt();
            TreeMoveAction action;
            // is_parent_deleted answers false for a node without a place, so that case is tested
            // separately; otherwise a node's first appearance would be reported as a Move.
            if (*old_deleted || old.parent.kind() == TreeParent::Kind::Unexist) {
                action = *new_deleted ? TreeMoveAction::MoveInDelete : TreeMoveAction::Create;
            } else {
                action = *new_deleted ? TreeMoveAction::Delete : TreeMoveAction::Move;
            }
            // A node moved before the op that creates it: no peer makes such a history.
            // (Histories that start at a shallow root hold moves whose creation is gone.)
            if (old.parent.kind() == TreeParent::Kind::Unexist && op->kind != TreeOpKind::Create &&
                created_later(history, target, key)) {
                return corrupt();
            }
            b.index.move_child(target, old.parent, p);
            return b.push(target, action, p, op->kind == TreeOpKind::Delete ? std::nullopt : op->position, id);
        });
    if (!forward) return ve_core::unexpected(forward.error());
    cache.set_version(to);
    return std::move(b.out);
}

Result<void> TreeDiffCalculator::begin_pass(OpLog&, const VersionVector&, DiffMode mode) {
    mode_ = mode;
    items_.clear();
    return {};
}

// Outside the two linear modes nothing is collected, since compute_diff then works from the tree
// history instead of from the recorded ops.
Result<void> TreeDiffCalculator::record_op(OpLog&, const ContextOp& ctx, const VersionVector*) {
    if (mode_ != DiffMode::Linear && mode_ != DiffMode::ImportGreaterUpdates) return {};
    auto op = ctx.op();
    const TreeNodeOp* t = op->content.as_tree();
    if (t == nullptr || !t->op) return corrupt();
    const TreeOp& tree_op = *t->op;
    TreeMoveAction action = TreeMoveAction::Move;
    if (tree_op.kind == TreeOpKind::Create) action = TreeMoveAction::Create;
    if (tree_op.kind == TreeOpKind::Delete) action = TreeMoveAction::Delete;
    // `start` is an offset into the op, added to both numbers: Lamport 10, counter 4 and start 2
    // give Lamport 12 and counter 6.
    const IdFull id{ctx.peer, static_cast<Lamport>(ctx.lamport + ctx.start),
                    static_cast<Counter>(static_cast<std::int64_t>(ctx.raw_op().counter) + static_cast<std::int64_t>(ctx.start))};
    items_.push_back(TreeDeltaItem{tree_op.target, action, TreeMoveCache::parent_of_op(tree_op),
                                   tree_op.kind == TreeOpKind::Delete ? std::nullopt : tree_op.position, id});
    return {};
}

// The linear modes return the recorded items without touching cache_. The remaining path moves
// cache_ to the target version and reports its result as Checkout.
Result<std::pair<ContainerDiff, DiffMode>> TreeDiffCalculator::compute_diff(ContainerIdx idx, OpLog& oplog,
                                                                            const DiffCalcVersionInfo& info,
                                                                            const NoteNewContainer& note) {
    if (mode_ == DiffMode::Linear || mode_ == DiffMode::ImportGreaterUpdates) {
        TreeDelta d{std::move(items_)};
        items_.clear();
        // Linear keeps the order of recording; only this mode sorts the items into move order.
        if (mode_ == DiffMode::ImportGreaterUpdates) {
            std::stable_sort(d.diff.begin(), d.diff.end(), [](const TreeDeltaItem& a, const TreeDeltaItem& b) {
                return IdLp{a.last_effective_move_op_id.peer, a.last_effective_move_op_id.lamport} <
                       IdLp{b.last_effective_move_op_id.peer, b.last_effective_move_op_id.lamport};
            });
        }
        return std::pair<ContainerDiff, DiffMode>(ContainerDiff(std::move(d)), mode_);
    }
    Frontiers ancestor;
    // For an empty target the ancestor stays empty too, with no search in the graph.
    if (!info.to_frontiers.empty()) {
        auto common = oplog.dag().common_ancestor(info.from_frontiers, info.to_frontiers);
        if (!common) return ve_core::unexpected(common.error());
        ancestor = std::move(common->first);
    }
    auto ancestor_vv = oplog.oplog_frontiers_to_vv(ancestor);
    if (!ancestor_vv) return corrupt();
    // The Lamports the pruning asks for, read from the graph before the cache is locked:
    // each peer's op at and just before every version's end.
    std::map<ID, Lamport> lamports;
    {
        const VersionVector* versions[] = {&cache_->version(), &info.from_vv, &*ancestor_vv, &info.to_vv};
        for (const VersionVector* v : versions) {
            for (const auto& [peer, end] : v->entries()) {
                // An end of 5 looks up counters 5 and 4: the latter serves last_lamport_within,
                // and the former may be the first op that another version holds beyond this one.
                for (const Counter c : {end, static_cast<Counter>(end - 1)}) {
                    if (c < 0 || lamports.contains(ID{peer, c})) continue;
                    if (auto l = oplog.dag().lamport_of(ID{peer, c})) lamports.emplace(ID{peer, c}, *l);
                }
                // Each pair of versions is covered, because first_lamport_beyond asks for the op
                // at one version's end whenever another version reaches further.
                for (const VersionVector* w : versions) {
                    const Counter c = w->get(peer);
                    if (c < end && !lamports.contains(ID{peer, c})) {
                        if (auto l = oplog.dag().lamport_of(ID{peer, c})) lamports.emplace(ID{peer, c}, *l);
                    }
                }
            }
        }
    }
    // Holds the map by reference and so must not outlive it. A missing entry only weakens the
    // pruning: the lower bound becomes 0 and the upper bound disappears.
    const LamportOf lamport_of = [&lamports](ID id) -> std::optional<Lamport> {
        auto it = lamports.find(id);
        if (it == lamports.end()) return std::nullopt;
        return it->second;
    };
    Result<TreeDelta> delta = TreeDelta{};
    {
        // The history pointer is used only inside this block, while the lock is held. The caches
        // are filled first, as the lookup below reads from them.
        auto cache = oplog.history_cache().lock();
        auto filled = cache->ensure_all_caches(cache_reader(oplog));
        if (!filled) return ve_core::unexpected(filled.error());
        const TreeOpHistory* history = cache->tree_history(idx);
        // A container without tree ops gets an empty history, so the checkout still runs and moves
        // the cache to the new version.
        static const TreeOpHistory kNoOps;
        delta = tree_checkout_diff(*cache_, history != nullptr ? *history : kNoOps, info.from_vv, *ancestor_vv, info.to_vv,
                                   lamport_of);
    }
    if (!delta) {
        // The cache may be half-way between versions: start afresh next time.
        cache_ = std::make_shared<TreeMoveCache>();
        return ve_core::unexpected(delta.error());
    }
    // Each created node has a Map container under the same peer and counter, announced here. This
    // includes the nodes added by recreate_subtree, and it happens after the history lock is
    // released.
    for (const TreeDeltaItem& item : delta->diff) {
        if (item.action != TreeMoveAction::Create) continue;
        auto ok = note(ContainerID::normal(item.target.peer, item.target.counter, ContainerType::Map));
        if (!ok) return ve_core::unexpected(ok.error());
    }
    return std::pair<ContainerDiff, DiffMode>(ContainerDiff(std::move(*delta)), DiffMode::Checkout);
}

// cache_ is kept, so the next checkout starts from the version reached here. Resetting the mode
// makes record_op ignore ops until begin_pass chooses a linear mode again.
void TreeDiffCalculator::end_pass() {
    items_.clear();
    mode_ = DiffMode::Checkout;
}

}  // namespace vesk
