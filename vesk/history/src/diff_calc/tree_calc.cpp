#include "vesk/history/diff_calc/tree_calc.hpp"

#include <algorithm>

#include "vesk/history/dag/history_dag.hpp"
#include "vesk/history/oplog/oplog.hpp"

namespace vesk {
namespace {

ve_core::unexpected<VeskError> corrupt() { return ve_core::unexpected(diff_corruption()); }

bool includes(const VersionVector& vv, const IdFull& id) { return vv.includes(ID{id.peer, id.counter}); }

}  // namespace

TreeParent TreeMoveCache::parent_of_op(const TreeOp& op) {
    if (op.kind == TreeOpKind::Delete) return TreeParent::deleted();
    return op.parent;
}

Result<bool> TreeMoveCache::apply_move(MoveRecord record) {
    const TreeParent parent = parent_of_op(*record.op);
    auto cycle = is_ancestor_of(record.op->target, parent);
    if (!cycle) return ve_core::unexpected(cycle.error());
    record.effective = !*cycle;
    const Counter end = static_cast<Counter>(static_cast<std::int64_t>(record.id.counter) + 1);
    if (version_.get(record.id.peer) < end) version_.set(record.id.peer, end);
    const bool effective = record.effective;
    nodes_[record.op->target].insert(std::move(record));
    return effective;
}

void TreeMoveCache::retreat_op(const MoveRecord& record) {
    auto it = nodes_.find(record.op->target);
    if (it != nodes_.end()) {
        it->second.erase(record);
        if (it->second.empty()) nodes_.erase(it);
    }
    if (record.id.counter <= 0) {
        version_.remove(record.id.peer);
    } else if (version_.get(record.id.peer) > record.id.counter) {
        version_.set(record.id.peer, record.id.counter);
    }
}

const MoveRecord* TreeMoveCache::last_effective_move(TreeID id) const {
    if (id == kDeletedTreeRoot) return nullptr;
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return nullptr;
    for (auto r = it->second.rbegin(); r != it->second.rend(); ++r) {
        if (r->effective) return &*r;
    }
    return nullptr;
}

TreePlace TreeMoveCache::parent_of(TreeID id) const {
    const MoveRecord* m = last_effective_move(id);
    if (m == nullptr) return TreePlace{};
    return TreePlace{parent_of_op(*m->op), m->op->kind == TreeOpKind::Delete ? std::nullopt : m->op->position, m->id};
}

Result<bool> TreeMoveCache::is_parent_deleted(TreeParent parent) const {
    for (std::size_t steps = 0;; ++steps) {
        switch (parent.kind()) {
            case TreeParent::Kind::Deleted: return true;
            case TreeParent::Kind::Root:
            case TreeParent::Kind::Unexist: return false;
            case TreeParent::Kind::Node: break;
        }
        if (steps > nodes_.size()) return corrupt();
        parent = parent_of(parent.node_id()).parent;
    }
}

Result<bool> TreeMoveCache::is_ancestor_of(TreeID ancestor, TreeParent parent) const {
    if (!nodes_.contains(ancestor)) return false;
    for (std::size_t steps = 0; parent.is_node(); ++steps) {
        if (parent.node_id() == ancestor) return true;
        // A node its own parent, or a walk longer than the nodes known: a cycle in the
        // effective moves, which replaying in one order never makes.
        const TreeParent up = parent_of(parent.node_id()).parent;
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
    std::sort(out.begin(), out.end(), MoveRecordOrder{});
    return out;
}

std::vector<std::pair<TreeID, TreeParent>> TreeMoveCache::placed_nodes() const {
    std::vector<std::pair<TreeID, TreeParent>> out;
    for (const auto& [id, set] : nodes_) {
        const TreePlace p = parent_of(id);
        if (p.parent.kind() != TreeParent::Kind::Unexist) out.emplace_back(id, p.parent);
    }
    return out;
}

void ChildrenIndex::move_child(TreeID target, TreeParent old_parent, TreeParent new_parent) {
    if (old_parent.kind() != TreeParent::Kind::Unexist) {
        auto it = children_.find(old_parent);
        if (it != children_.end()) it->second.erase(target);
    }
    if (new_parent.kind() != TreeParent::Kind::Unexist) children_[new_parent].insert(target);
}

Result<std::vector<std::pair<TreeID, TreePlace>>> ChildrenIndex::children_of(const TreeMoveCache& cache,
                                                                            TreeParent parent) const {
    std::vector<std::pair<TreeID, TreePlace>> out;
    auto it = children_.find(parent);
    if (it == children_.end()) return out;
    for (TreeID child : it->second) {
        TreePlace place = cache.parent_of(child);
        // "child … has no last effective move", or listed under another parent.
        if (place.parent.kind() == TreeParent::Kind::Unexist || !(place.parent == parent)) return corrupt();
        out.emplace_back(child, std::move(place));
    }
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

struct DiffBuilder {
    TreeMoveCache& cache;
    ChildrenIndex index;
    TreeDelta out;

    // After a Create: the node's subtree, depth first, each node's children together in
    // sibling order.
    Result<void> recreate_subtree(TreeID root) {
        std::vector<TreeID> stack{root};
        std::size_t visited = 0;
        while (!stack.empty()) {
            const TreeID n = stack.back();
            stack.pop_back();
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

    Result<void> push(TreeID target, TreeMoveAction action, TreeParent parent, std::optional<FractionalIndex> position,
                      IdFull id) {
        if ((action == TreeMoveAction::Create || action == TreeMoveAction::Move) && !position) return corrupt();
        if (action == TreeMoveAction::UnCreate) position.reset();
        out.diff.push_back(TreeDeltaItem{target, action, parent, std::move(position), id});
        if (action == TreeMoveAction::Create) return recreate_subtree(target);
        return {};
    }
};

bool created_later(const TreeOpHistory& history, TreeID target, const IdLp& move) {
    for (auto it = history.ops.upper_bound(move); it != history.ops.end(); ++it) {
        const auto& [op, counter] = it->second;
        if (op->kind == TreeOpKind::Create && op->target == target && TreeID{it->first.peer, counter} == target) return true;
    }
    return false;
}

MoveRecord record_of(const IdLp& key, const std::pair<Rc<TreeOp>, Counter>& entry) {
    return MoveRecord{IdFull{key.peer, key.lamport, entry.second}, entry.first, false};
}

}  // namespace

Result<TreeDelta> tree_checkout_diff(TreeMoveCache& cache, const TreeOpHistory& history, const VersionVector& from,
                                     const VersionVector& ancestor, const VersionVector& to) {
    // Bring the cache to the source without items.
    if (!(cache.version() == from)) {
        auto extra = cache.records_outside(from);
        for (auto r = extra.rbegin(); r != extra.rend(); ++r) cache.retreat_op(*r);
        for (const auto& [key, entry] : history.ops) {
            MoveRecord rec = record_of(key, entry);
            if (includes(cache.version(), rec.id) || !includes(from, rec.id)) continue;
            auto ok = cache.apply_move(std::move(rec));
            if (!ok) return ve_core::unexpected(ok.error());
        }
        cache.set_version(from);
    }

    DiffBuilder b{cache, {}, {}};
    for (const auto& [id, parent] : cache.placed_nodes()) b.index.move_child(id, TreeParent::unexist(), parent);

    // Retreat to the common ancestor, newest first. A move replayed later in the order
    // than the first move to bring in was judged without it: it is taken back too and
    // replayed after it, or peers that received the moves in other orders would keep
    // different moves effective.
    std::optional<IdLp> first_new;
    for (const auto& [key, entry] : history.ops) {
        const MoveRecord rec = record_of(key, entry);
        if (includes(to, rec.id) && !includes(ancestor, rec.id)) {
            first_new = key;
            break;
        }
    }
    auto back = cache.records_where([&](const MoveRecord& r) {
        return !includes(ancestor, r.id) || (first_new && *first_new < IdLp{r.id.peer, r.id.lamport});
    });
    for (auto r = back.rbegin(); r != back.rend(); ++r) {
        const MoveRecord& rec = *r;
        cache.retreat_op(rec);
        if (!rec.effective) continue;
        const TreePlace now = cache.parent_of(rec.op->target);
        const TreeParent old = TreeMoveCache::parent_of_op(*rec.op);
        // Retreating a node's creation must leave it without a place ("old_parent = …
        // instead" otherwise).
        if (rec.op->target == TreeID{rec.id.peer, rec.id.counter} &&
            now.parent.kind() != TreeParent::Kind::Unexist) {
            return corrupt();
        }
        b.index.move_child(rec.op->target, old, now.parent);
        TreeMoveAction action;
        if (now.parent.kind() == TreeParent::Kind::Unexist) {
            action = TreeMoveAction::UnCreate;
        } else {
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
    for (const auto& [key, entry] : history.ops) {
        MoveRecord rec = record_of(key, entry);
        if (includes(cache.version(), rec.id) || !includes(to, rec.id)) continue;
        const TreeID target = rec.op->target;
        const TreePlace old = cache.parent_of(target);
        const TreeParent p = TreeMoveCache::parent_of_op(*rec.op);
        const IdFull id = rec.id;
        const Rc<TreeOp> op = rec.op;
        auto effective = cache.apply_move(std::move(rec));
        if (!effective) return ve_core::unexpected(effective.error());
        if (!*effective) continue;
        auto old_deleted = cache.is_parent_deleted(old.parent);
        auto new_deleted = cache.is_parent_deleted(p);
        if (!old_deleted || !new_deleted) return corrupt();
        TreeMoveAction action;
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
        auto ok = b.push(target, action, p, op->kind == TreeOpKind::Delete ? std::nullopt : op->position, id);
        if (!ok) return ve_core::unexpected(ok.error());
    }
    cache.set_version(to);
    return std::move(b.out);
}

Result<void> TreeDiffCalculator::begin_pass(OpLog&, const VersionVector&, DiffMode mode) {
    mode_ = mode;
    items_.clear();
    return {};
}

Result<void> TreeDiffCalculator::record_op(OpLog&, const ContextOp& ctx, const VersionVector*) {
    if (mode_ != DiffMode::Linear && mode_ != DiffMode::ImportGreaterUpdates) return {};
    auto op = ctx.op();
    const TreeNodeOp* t = op->content.as_tree();
    if (t == nullptr || !t->op) return corrupt();
    const TreeOp& tree_op = *t->op;
    TreeMoveAction action = TreeMoveAction::Move;
    if (tree_op.kind == TreeOpKind::Create) action = TreeMoveAction::Create;
    if (tree_op.kind == TreeOpKind::Delete) action = TreeMoveAction::Delete;
    const IdFull id{ctx.peer, static_cast<Lamport>(ctx.lamport + ctx.start),
                    static_cast<Counter>(static_cast<std::int64_t>(ctx.raw_op().counter) + static_cast<std::int64_t>(ctx.start))};
    items_.push_back(TreeDeltaItem{tree_op.target, action, TreeMoveCache::parent_of_op(tree_op),
                                   tree_op.kind == TreeOpKind::Delete ? std::nullopt : tree_op.position, id});
    return {};
}

Result<std::pair<ContainerDiff, DiffMode>> TreeDiffCalculator::compute_diff(ContainerIdx idx, OpLog& oplog,
                                                                            const DiffCalcVersionInfo& info,
                                                                            const NoteNewContainer& note) {
    if (mode_ == DiffMode::Linear || mode_ == DiffMode::ImportGreaterUpdates) {
        TreeDelta d{std::move(items_)};
        items_.clear();
        if (mode_ == DiffMode::ImportGreaterUpdates) {
            std::stable_sort(d.diff.begin(), d.diff.end(), [](const TreeDeltaItem& a, const TreeDeltaItem& b) {
                return IdLp{a.last_effective_move_op_id.peer, a.last_effective_move_op_id.lamport} <
                       IdLp{b.last_effective_move_op_id.peer, b.last_effective_move_op_id.lamport};
            });
        }
        return std::pair<ContainerDiff, DiffMode>(ContainerDiff(std::move(d)), mode_);
    }
    Frontiers ancestor;
    if (!info.to_frontiers.empty()) {
        auto common = oplog.dag().common_ancestor(info.from_frontiers, info.to_frontiers);
        if (!common) return ve_core::unexpected(common.error());
        ancestor = std::move(common->first);
    }
    auto ancestor_vv = oplog.oplog_frontiers_to_vv(ancestor);
    if (!ancestor_vv) return corrupt();
    Result<TreeDelta> delta = TreeDelta{};
    {
        auto cache = oplog.history_cache().lock();
        auto filled = cache->ensure_all_caches(cache_reader(oplog));
        if (!filled) return ve_core::unexpected(filled.error());
        const TreeOpHistory* history = cache->tree_history(idx);
        static const TreeOpHistory kNoOps;
        delta = tree_checkout_diff(*cache_, history != nullptr ? *history : kNoOps, info.from_vv, *ancestor_vv, info.to_vv);
    }
    if (!delta) {
        // The cache may be half-way between versions: start afresh next time.
        cache_ = std::make_shared<TreeMoveCache>();
        return ve_core::unexpected(delta.error());
    }
    for (const TreeDeltaItem& item : delta->diff) {
        if (item.action != TreeMoveAction::Create) continue;
        auto ok = note(ContainerID::normal(item.target.peer, item.target.counter, ContainerType::Map));
        if (!ok) return ve_core::unexpected(ok.error());
    }
    return std::pair<ContainerDiff, DiffMode>(ContainerDiff(std::move(*delta)), DiffMode::Checkout);
}

void TreeDiffCalculator::end_pass() {
    items_.clear();
    mode_ = DiffMode::Checkout;
}

}  // namespace vesk
