/*
 * Collects the references that changes make to containers and tree nodes, then looks each one up
 * in the history. note() turns one change into Ref records, and collect() feeds it a batch plus
 * the parked changes, so it has to run before the import that may release them. verify() runs once
 * the changes are in, because it judges only references whose op the log's version includes.
 * verify_stored_history() sends the whole change store through the same two steps.
 */
#include "vesk/history/oplog/imported_refs.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/history/oplog/oplog.hpp"

namespace vesk {

namespace {

VeskError refused(const ID& op, std::string_view what) {
    return VeskError::decode_error(fmt::format("the op {}@{} {}", op.counter, op.peer, what));
}

}  // namespace

void ImportedRefs::note(const CrdtChange& c) {
    for (const CrdtOp& op : c.ops) {
        const ID at{c.id.peer, op.counter};
        // An op's Lamport is the change's plus its distance from the first counter: in a change at
        // counter 10 with Lamport 50, the op at counter 13 has Lamport 53.
        const Lamport lamport = c.lamport + static_cast<Lamport>(op.counter - c.id.counter);
        // Only a switch of container adds a container reference, so a run of ops on one container
        // yields a single entry. Root containers need no creating op and add none.
        if (last_ != op.container) {
            last_ = op.container;
            auto id = arena_->idx_to_id(op.container);
            if (id.has_value() && !id->is_root()) refs_.push_back(Ref{at, lamport, op.container, false, {}});
        }
        const TreeNodeOp* tree = op.content.as_tree();
        if (tree == nullptr || !tree->op) continue;
        const TreeOp t = *tree->op;
        // A create makes its own target, so only its parent is a reference. For the other kinds
        // the target must exist too.
        if (t.kind != TreeOpKind::Create) refs_.push_back(Ref{at, lamport, op.container, true, t.target.id()});
        if (t.parent.is_node()) refs_.push_back(Ref{at, lamport, op.container, true, t.parent.node_id().id()});
    }
}

ImportedRefs ImportedRefs::collect(std::span<const CrdtChange> changes, const OpLog& oplog) {
    ImportedRefs out(*oplog.arena());
    for (const CrdtChange& c : changes) out.note(c);
    // Changes waiting from earlier imports enter with the batch that releases them.
    oplog.pending_changes().any_change([&](const CrdtChange& c) {
        out.note(c);
        // Answering false keeps the walk going through all parked changes.
        return false;
    });
    return out;
}

Result<void> ImportedRefs::verify_stored_history(OpLog& oplog) {
    if (!oplog.history_unchecked()) return {};
    ImportedRefs refs(*oplog.arena());
    auto walked = oplog.change_store().for_each_change([&](const CrdtChange& c) { refs.note(c); }, nullptr);
    if (!walked.has_value()) return walked;
    auto checked = refs.verify(oplog);
    if (!checked.has_value()) return checked;
    // Reached only when both the walk and the check succeed, so after a failure the next call
    // checks again.
    oplog.set_history_checked();
    return {};
}

Result<void> ImportedRefs::verify(OpLog& oplog) const {
    const VersionVector& taken = oplog.vv();
    const SharedVersionVector& trimmed = oplog.dag().shallow_root_vv();
    // A trimmed history's start state holds nodes and containers whose creating ops are
    // gone, so what is not found may have been made before the start.
    const bool has_start_state = !oplog.dag().shallow_root_frontiers().empty();
    std::unordered_set<ContainerIdx> containers;
    // Each node's creation is looked up once: its tree and Lamport.
    struct Made {
        ContainerIdx tree;
        Lamport lamport;
    };
    std::unordered_map<ID, Made> nodes;
    // The nodes each tree held at the start, read once per tree from the start state.
    std::shared_ptr<ShallowRootSource> start;
    // The cache lock lasts for this statement only; the shared pointer keeps the source usable
    // afterwards.
    if (has_start_state) start = oplog.history_cache().lock()->shallow_root_source();
    std::unordered_map<ContainerIdx, std::unordered_set<ID>> at_start;
    auto held_at_start = [&](ContainerIdx tree, const ID& node) -> Result<bool> {
        // Without the start state at hand, nothing older than the history can be told apart.
        if (start == nullptr) return true;
        auto [it, added] = at_start.try_emplace(tree);
        if (added) {
            auto held = start->tree_nodes(tree);
            if (!held.has_value()) return ve_core::unexpected(held.error());
            for (const ShallowTreeNode& n : *held) it->second.insert(n.id.id());
        }
        return it->second.contains(node);
    };
    for (const Ref& r : refs_) {
        // An op outside the version has not entered the log, so its references are not judged now.
        if (!taken.includes(r.op)) continue;
        if (!r.node) {
            if (containers.contains(r.container)) continue;
            auto resolved = oplog.resolve_parents(r.container);
            if (!resolved.has_value()) return fail(resolved.error());
            // A parent chain that does not reach a root is refused only when nothing was trimmed.
            if (!*resolved && !has_start_state) return fail(refused(r.op, "edits a container that no op created"));
            containers.insert(r.container);
            continue;
        }
        // Ids below the trimmed start have no op left to look up: with a start of 40 for the peer,
        // counter 39 is skipped and 40 is checked.
        if (r.target.counter < trimmed.get(r.target.peer)) continue;
        auto known = nodes.find(r.target);
        if (known == nodes.end()) {
            auto looked = oplog.change_store_get_change(r.target);
            if (!looked.has_value()) return fail(looked.error());
            // The history must hold a tree create at the node's id.
            if (looked->has_value()) {
                const CrdtChange& c = (*looked)->change.change();
                const CrdtOp& op = c.ops[(*looked)->op_index];
                const TreeNodeOp* tree = op.content.as_tree();
                // The lookup gives the last op starting at or before the id, so the counters must
                // be equal; an op that merely spans the id does not count.
                if (op.counter == r.target.counter && tree != nullptr && tree->op &&
                    tree->op.kind() == TreeOpKind::Create) {
                    const Lamport lamport = c.lamport + static_cast<Lamport>(r.target.counter - c.id.counter);
                    known = nodes.emplace(r.target, Made{op.container, lamport}).first;
                }
            }
        }
        if (known == nodes.end() && has_start_state) {
            auto held = held_at_start(r.container, r.target);
            if (!held.has_value()) return fail(held.error());
            if (*held) continue;
        }
        // The create must belong to the same tree and have a strictly smaller Lamport: a node made
        // at 53 may be named from 54 on, not at 53.
        if (known == nodes.end() || known->second.tree != r.container || known->second.lamport >= r.lamport)
            return fail(refused(r.op, "names a tree node that no earlier op of its tree created"));
    }
    return {};
}

}  // namespace vesk
