#include "vesk/history/diff_calc/diff_calculator.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "vesk/history/dag/causal_iter.hpp"
#include "vesk/history/oplog/oplog.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

std::optional<std::uint16_t> depth_of(OpLog& oplog, ContainerIdx idx) {
    DocArena& arena = *oplog.arena();
    std::uint16_t d = arena.get_depth(idx);
    // A child never edited since a snapshot load has its parent in the history only.
    // A chain that still cannot be followed leaves the depth unknown.
    if (d == 0) {
        auto resolved = oplog.resolve_parents(idx);
        if (resolved.has_value() && *resolved) d = arena.get_depth(idx);
    }
    if (d == 0) return std::nullopt;
    return d;
}

// (depth, index) with unknown depths first.
bool depth_less(const std::optional<std::uint16_t>& da, ContainerIdx a, const std::optional<std::uint16_t>& db,
                ContainerIdx b) {
    const int ka = da.has_value() ? 1 + *da : 0;
    const int kb = db.has_value() ? 1 + *db : 0;
    if (ka != kb) return ka < kb;
    return a.raw() < b.raw();
}

// One computation's bookkeeping.
struct Pass {
    // Few containers are looked up in the list itself (a small import meets one or
    // two); past that, in a set.
    static constexpr std::size_t kListedOnly = 16;

    explicit Pass(std::vector<ContainerIdx>& buffer) : tracked(buffer) { tracked.clear(); }

    std::vector<ContainerIdx>& tracked;                    // in first-op order
    std::set<ContainerIdx, bool (*)(ContainerIdx, ContainerIdx)> tracked_set{
        [](ContainerIdx a, ContainerIdx b) { return a.raw() < b.raw(); }};

    // Whether `idx` is new to this computation (it is then tracked).
    bool track(ContainerIdx idx) {
        if (tracked.size() <= kListedOnly) {
            if (std::find(tracked.begin(), tracked.end(), idx) != tracked.end()) return false;
            tracked.push_back(idx);
            if (tracked.size() > kListedOnly) tracked_set.insert(tracked.begin(), tracked.end());
            return true;
        }
        if (!tracked_set.insert(idx).second) return false;
        tracked.push_back(idx);
        return true;
    }
    std::map<ByteVec, ContainerID> new_containers;          // by byte form
    std::map<ByteVec, std::optional<std::uint16_t>> new_depths;
};

// Lowers `base` until no op in [base, union) was made on a version lacking part of it.
// False when the graph lacks a node of the range or a stored block does not load.
// Each node is checked once: one that fit a base fits every lower one, so only the
// counters a lowering adds to the range are walked after it.
bool lower_to_common_base(HistoryDag& dag, VersionVector& base, const VersionVector& union_vv) {
    struct Range {
        PeerID peer;
        Counter at;
        Counter end;
    };
    std::vector<Range> todo;
    for (const auto& [peer, end] : union_vv.entries()) {
        const Counter at = base.get(peer);
        if (at < end) todo.push_back(Range{peer, at, end});
    }
    while (!todo.empty()) {
        const Range r = todo.back();
        todo.pop_back();
        Counter at = r.at;
        while (at < r.end) {
            DagNodeRef node = dag.get_node(ID{r.peer, at});
            if (!node) return false;
            auto made_on_or = dag.node_vv(*node);
            if (!made_on_or.has_value()) return false;
            const SharedVersionVector& made_on = *made_on_or;
            const std::size_t pushed = todo.size();
            for (const auto& [q, c] : base.entries()) {
                if (q == r.peer) continue;
                const Counter has = made_on.get(q);
                if (has < c) todo.push_back(Range{q, has, std::min(c, union_vv.get(q))});
            }
            for (std::size_t k = pushed; k < todo.size(); ++k) base.set(todo[k].peer, todo[k].at);
            if (node->ctr_end() <= at) return false;
            at = static_cast<Counter>(std::min<std::int64_t>(node->ctr_end(), r.end));
        }
    }
    return true;
}

// Whether `to` holds all of `from` and more, where the graph walk would answer `from`
// as the common ancestor in Checkout mode (so Import): not from or to empty, nor one
// peer's two versions (answered without a walk, possibly as Linear).
bool extends(const VersionVector& from_vv, const Frontiers& from, const VersionVector& to_vv, const Frontiers& to) {
    if (from.empty() || to.empty()) return false;
    if (from.is_single() && to.is_single() && from.as_single()->peer == to.as_single()->peer) return false;
    return to_vv.compare(from_vv) == VersionOrdering::Greater;
}

}  // namespace

DiffCalculator::Slot& DiffCalculator::calculator_for(ContainerIdx idx, std::optional<std::uint16_t> depth) {
    auto it = calculators_.find(idx);
    if (it == calculators_.end()) {
        it = calculators_.emplace(idx, Slot{depth, ContainerCalculator::for_container(idx)}).first;
    } else if (it->second.depth != depth) {
        it->second.depth = depth;
    }
    return it->second;
}

void DiffCalculator::refresh_slots(const std::vector<ContainerIdx>& used, const VersionVector* walked) {
    constexpr std::size_t kKeptSlots = 64;
    // A text tracker this small costs less to keep than to rebuild: the next import
    // of a few changes replays only what it does not hold yet.
    constexpr std::size_t kKeptTrackerSpans = 4096;
    if (calculators_.size() > kKeptSlots) {
        calculators_.clear();
        return;
    }
    for (ContainerIdx idx : used) {
        if (auto it = calculators_.find(idx); it != calculators_.end()) {
            if (walked != nullptr) {
                if (auto* text = std::get_if<RichtextCalc>(&it->second.calc.variant());
                    text != nullptr && text->keep_tracker(*walked, kKeptTrackerSpans)) {
                    continue;
                }
            }
            it->second.calc = ContainerCalculator::for_container(idx);
        }
    }
}

const DiffCalculator::Slot* DiffCalculator::find(ContainerIdx idx) const {
    auto it = calculators_.find(idx);
    return it == calculators_.end() ? nullptr : &it->second;
}

Result<DiffCalcResult> DiffCalculator::diff_calc_checkout(OpLog& oplog, const VersionVector& from_vv,
                                                          const Frontiers& from_frontiers, const VersionVector& to_vv,
                                                          const Frontiers& to_frontiers,
                                                          const ContainerFilter& filter) {
    if (from_vv == to_vv) return DiffCalcResult{{}, DiffMode::Linear};

    // An import's target holds its start: then the union is the target, not a copy.
    std::optional<VersionVector> merged;
    if (!vv_includes(to_vv, from_vv)) {
        merged.emplace(from_vv);
        merged->merge(to_vv);
    }
    const VersionVector& union_vv = merged ? *merged : to_vv;

    Frontiers ancestor;
    DiffMode mode = DiffMode::Checkout;
    if (extends(from_vv, from_frontiers, to_vv, to_frontiers)) {
        // An import that only adds to the document: its version before is the common one.
        ancestor = from_frontiers;
        mode = DiffMode::Import;
    } else if (!to_frontiers.empty()) {
        auto common = oplog.dag().common_ancestor(from_frontiers, to_frontiers);
        if (!common.has_value()) return ve_core::unexpected(common.error());
        ancestor = std::move(common->first);
        mode = common->second;
        if (mode == DiffMode::Checkout && to_vv.compare(from_vv) == VersionOrdering::Greater) mode = DiffMode::Import;
    }
    // The common ancestor is most often one of the two versions (an import that
    // extends the document, a checkout along one branch), whose vector the caller
    // gave. The start of a trimmed history reads as its own vector, as the graph
    // answers it.
    VersionVector ancestor_vv;
    const bool at_shallow_start = ancestor == oplog.dag().shallow_root_deps();
    if (!at_shallow_start && ancestor == from_frontiers) {
        ancestor_vv = from_vv;
    } else if (!at_shallow_start && ancestor == to_frontiers) {
        ancestor_vv = to_vv;
    } else {
        auto ancestor_vv_opt = oplog.oplog_frontiers_to_vv(ancestor);
        if (!ancestor_vv_opt.has_value()) return ve_core::unexpected(diff_corruption());
        ancestor_vv = std::move(*ancestor_vv_opt);
    }
    // Trackers replay every op on the version it was made on, and a fresh tracker knows
    // nothing older than its start. So start where every fed op's version includes the
    // start: lower it below any op in the range made without part of it, and feed
    // those parts too (they are in both versions, so they cancel out in the diff).
    if (!lower_to_common_base(oplog.dag(), ancestor_vv, union_vv)) return ve_core::unexpected(diff_corruption());

    // The counters to feed, per peer: [ancestor, union).
    std::optional<std::pair<PeerID, CounterRange>> only_peer;
    std::size_t peers_in_range = 0;
    for (const auto& [peer, end] : union_vv.entries()) {
        const Counter start = ancestor_vv.get(peer);
        if (start >= end) continue;
        if (++peers_in_range == 1) only_peer.emplace(peer, CounterRange{start, end});
    }

    const DiffMode pass_mode = retain_mode_ == RetainMode::Retained ? DiffMode::Checkout : mode;
    if (retain_mode_ == RetainMode::Once) {
        if (used_) fatal("DiffCalculator with retain_mode Once can only be used once");
        used_ = true;
    }

    Pass pass(buffers_.tracked);
    // Any failure drops the calculators this computation touched: a Retained one would
    // otherwise keep ops of a history that is about to be rolled back.
    auto fail = [&](VeskError e) -> Result<DiffCalcResult> {
        for (ContainerIdx idx : pass.tracked) calculators_.erase(idx);
        if (retain_mode_ == RetainMode::Reused) refresh_slots({});
        return ve_core::unexpected(std::move(e));
    };

    DocArena& arena = *oplog.arena();
    ChangeStore& store = oplog.change_store();
    // The version right before the op being fed: emptied (zeroed) below before each use.
    VersionVector& cell = buffers_.cell;
    std::vector<PeerID>& cell_peers = buffers_.cell_peers;
    std::vector<ContainerIdx>& seen_in_change = buffers_.seen_in_change;

    Slot* last_slot = nullptr;
    ContainerIdx last_container = ContainerIdx::from_raw(0);
    // Feeds counters node.cnt + from … node.cnt + to − 1 of one node.
    auto feed = [&](const DagNode& node, std::uint32_t from_in_node, std::uint32_t to_in_node) -> Result<void> {
        auto node_vv_or = oplog.dag().node_vv(node);
        if (!node_vv_or.has_value()) return ve_core::unexpected(node_vv_or.error());
        const SharedVersionVector& node_vv = *node_vv_or;
        const std::int64_t end = std::int64_t{node.cnt} + to_in_node;
        std::int64_t at = std::int64_t{node.cnt} + from_in_node;
        while (at < end) {
            auto looked = store.find_change(ID{node.peer, static_cast<Counter>(at)});
            if (!looked.has_value()) return ve_core::unexpected(looked.error());
            std::optional<ChangeInBlock>& found = *looked;
            if (!found.has_value()) return ve_core::unexpected(diff_corruption());
            const CrdtChange& change = found->change();
            if (at < change.id.counter || at >= change.ctr_end()) return ve_core::unexpected(diff_corruption());
            const std::int64_t stop = std::min<std::int64_t>(end, change.ctr_end());

            // Refilled in place: a zero counter reads as an absent peer, so the entries
            // of earlier changes are zeroed rather than dropped and their storage kept.
            cell_peers.clear();
            for (const auto& [p, c] : cell.entries()) {
                if (c != 0) cell_peers.push_back(p);
            }
            for (PeerID p : cell_peers) cell.set(p, 0);
            node_vv.for_each([&](PeerID p, Counter c) { cell.set(p, c); });
            cell.raise_to(node.peer, change.id.counter);
            seen_in_change.clear();

            // The first op whose last atom is not below `at`.
            auto op_it = std::upper_bound(change.ops.begin(), change.ops.end(), at,
                                          [](std::int64_t v, const CrdtOp& op) { return v < op.ctr_end(); });
            for (; op_it != change.ops.end() && op_it->counter < stop; ++op_it) {
                const CrdtOp& op = *op_it;
                if (filter && !filter(op.container)) continue;
                if (op.ctr_end() <= at) continue;
                const std::int64_t from = std::max<std::int64_t>(at - op.counter, 0);
                const std::int64_t to = std::min<std::int64_t>(stop - op.counter, op.atom_len());
                if (to <= from) return ve_core::unexpected(diff_corruption());
                const Counter first = static_cast<Counter>(op.counter + from);
                // Runs of ops go to one container: its slot is looked up once per run
                // (slots stay where they are while others are added).
                if (last_slot == nullptr || op.container != last_container) {
                    Slot& found = calculator_for(op.container, depth_of(oplog, op.container));
                    if (pass.track(op.container)) {
                        auto begun = found.calc.begin_pass(oplog, ancestor_vv, pass_mode);
                        if (!begun.has_value()) return ve_core::unexpected(begun.error());
                    }
                    last_slot = &found;
                    last_container = op.container;
                }
                Slot& slot = *last_slot;
                // A kept tracker replayed it before: the container's next op fed is then
                // the first of its change, which checks the tracker out past it.
                if (slot.calc.holds(change.id.peer, static_cast<Counter>(op.counter + to))) continue;
                const auto lamport =
                    static_cast<Lamport>(change.lamport + static_cast<Lamport>(first - change.id.counter));
                std::optional<ContextOp> owned;
                const bool whole = from == 0 && to == op.atom_len();
                if (whole) {
                    owned.emplace(&op, change.id.peer, change.timestamp, lamport, 0, op.atom_len());
                } else {
                    CrdtOp cut = op.slice(static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to));
                    const std::uint64_t n = cut.atom_len();
                    owned.emplace(std::move(cut), change.id.peer, change.timestamp, lamport, 0, n);
                }
                cell.raise_to(change.id.peer, first);
                const bool first_in_change =
                    std::find(seen_in_change.begin(), seen_in_change.end(), op.container) == seen_in_change.end();
                if (first_in_change) seen_in_change.push_back(op.container);
                auto rec = slot.calc.record_op(oplog, *owned, first_in_change ? &cell : nullptr);
                if (!rec.has_value()) return ve_core::unexpected(rec.error());
            }
            at = stop;
        }
        return {};
    };

    // --- walk ---
    if (peers_in_range == 1) {
        // One peer's run (a small import, an undo along one's own history): its
        // counter order is the causal order, since whatever it depends on from other
        // peers lies below the start. No walk over the graph is built for it.
        const auto& [peer, span] = *only_peer;
        Counter at = span.start;
        while (at < span.end) {
            DagNodeRef node = oplog.dag().get_node(ID{peer, at});
            if (!node || at < node->cnt || node->ctr_end() <= at) return fail(diff_corruption());
            const Counter stop = static_cast<Counter>(std::min<std::int64_t>(node->ctr_end(), span.end));
            auto fed = feed(*node, static_cast<std::uint32_t>(at - node->cnt), static_cast<std::uint32_t>(stop - node->cnt));
            if (!fed.has_value()) return fail(fed.error());
            at = stop;
        }
    } else if (peers_in_range > 1) {
        CausalIter::Target target;
        for (const auto& [peer, end] : union_vv.entries()) {
            const Counter start = ancestor_vv.get(peer);
            if (start < end) target.emplace(peer, CounterRange{start, end});
        }
        auto iter = CausalIter::build(oplog.dag(), std::move(target));
        if (!iter.has_value()) return fail(iter.error());
        while (true) {
            auto step = iter->next();
            if (!step.has_value()) return fail(step.error());
            if (!step->has_value()) break;
            const CausalStep& st = **step;
            auto fed = feed(*st.node, st.from, st.to);
            if (!fed.has_value()) return fail(fed.error());
        }
    }

    // --- compute, by depth ---
    const DiffCalcVersionInfo info{from_vv, to_vv, from_frontiers, to_frontiers};
    std::map<std::uint32_t, std::pair<std::optional<std::uint16_t>, ContainerDiffEntry>> result;
    struct Caller {
        std::optional<std::uint16_t> depth;
        ContainerIdx idx = ContainerIdx::from_raw(0);
        Pass* pass = nullptr;
        DocArena* arena = nullptr;
    } caller{std::nullopt, ContainerIdx::from_raw(0), &pass, &arena};
    // One pointer captured: the function holds it without allocating.
    const NoteNewContainer note = [c = &caller](const ContainerID& id) -> Result<void> {
        ByteVec key = container_id_to_bytes(id);
        std::optional<std::uint16_t> d;
        if (c->depth.has_value() && *c->depth < 65535) d = static_cast<std::uint16_t>(*c->depth + 1);
        c->pass->new_depths.insert_or_assign(key, d);
        c->pass->new_containers.insert_or_assign(std::move(key), id);
        auto r = c->arena->register_child(c->idx, id);
        if (!r.has_value()) return ve_core::unexpected(r.error());
        return {};
    };

    auto& todo = buffers_.todo;
    auto& later = buffers_.later;
    todo.clear();
    for (ContainerIdx idx : pass.tracked) todo.emplace_back(idx, calculators_.at(idx).depth);
    while (!todo.empty()) {
        // Indexes are unique, so the order is total and an unstable sort (which
        // allocates no buffer) gives the same result.
        std::sort(todo.begin(), todo.end(), [](const auto& a, const auto& b) {
            return depth_less(a.second, a.first, b.second, b.first);
        });
        later.clear();
        for (auto& [idx, depth] : todo) {
            if (result.contains(idx.raw())) continue;
            Slot* slot = nullptr;
            if (auto it = calculators_.find(idx); it != calculators_.end()) slot = &it->second;
            if (slot == nullptr) return fail(diff_corruption());
            if (!depth.has_value()) {
                auto now = depth_of(oplog, idx);
                if (now.has_value()) {
                    slot->depth = now;
                    later.emplace_back(idx, now);
                    continue;
                }
            }
            auto cid = arena.idx_to_id(idx);
            if (!cid.has_value()) return fail(diff_corruption());
            // Only a container an earlier diff of this computation created is recreated.
            const bool recreated =
                !pass.new_containers.empty() && pass.new_containers.erase(container_id_to_bytes(*cid)) > 0;
            caller.idx = idx;
            caller.depth = depth;
            auto computed = slot->calc.compute_diff(idx, oplog, info, note);
            if (!computed.has_value()) return fail(computed.error());
            slot->calc.end_pass();
            if (computed->first.is_empty() && !recreated) continue;
            result.emplace(idx.raw(), std::make_pair(depth, ContainerDiffEntry{idx, recreated,
                                                                               std::move(computed->first),
                                                                               computed->second}));
        }
        todo.swap(later);
    }

    // --- containers the diffs created ---
    while (!pass.new_containers.empty()) {
        auto batch = std::move(pass.new_containers);
        pass.new_containers.clear();
        for (auto& [key, id] : batch) {
            auto idx = arena.id_to_idx(id);
            if (!idx.has_value()) return fail(idx.error());
            if (result.contains(idx->raw())) continue;
            std::optional<std::uint16_t> depth;
            if (auto d = pass.new_depths.find(key); d != pass.new_depths.end()) depth = d->second;
            result.emplace(idx->raw(),
                           std::make_pair(depth, ContainerDiffEntry{*idx, true, std::nullopt, DiffMode::Checkout}));
        }
    }

    DiffCalcResult out;
    out.mode = mode;
    out.entries.reserve(result.size());
    if (result.size() == 1) {
        // The usual import touches one container: nothing to order.
        out.entries.push_back(std::move(result.begin()->second.second));
    } else {
        std::vector<std::pair<std::optional<std::uint16_t>, ContainerDiffEntry>> sorted;
        sorted.reserve(result.size());
        for (auto& [raw, e] : result) sorted.push_back(std::move(e));
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            return depth_less(a.first, a.second.idx, b.first, b.second.idx);
        });
        for (auto& e : sorted) out.entries.push_back(std::move(e.second));
    }
    // Without a filter every op of the range was fed to its container's calculator.
    if (retain_mode_ == RetainMode::Reused) refresh_slots(pass.tracked, filter ? nullptr : &union_vv);
    return out;
}

}  // namespace vesk
