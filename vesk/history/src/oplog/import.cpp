// Change import: what the log holds is dropped, what is ready enters, the rest waits
// under the first id it misses until an import brings that id.
#include "vesk/history/oplog/import.hpp"

#include <algorithm>
#include <limits>

#include "vesk/history/oplog/oplog.hpp"

namespace vesk {

namespace {

ve_core::unexpected<VeskError> corrupt() { return fail(VeskError::of(VeskError::Kind::DecodeDataCorruptionError)); }

}  // namespace

void CounterRangeMap::add(PeerID peer, CounterRange range) {
    auto [it, fresh] = ranges_.emplace(peer, range);
    if (fresh) return;
    it->second.start = std::min(it->second.start, range.start);
    it->second.end = std::max(it->second.end, range.end);
}

std::optional<CounterRange> CounterRangeMap::get(PeerID peer) const {
    auto it = ranges_.find(peer);
    if (it == ranges_.end()) return std::nullopt;
    return it->second;
}

Result<void> OpLog::insert_ready(CrdtChange change, Lamport lamport, CounterRangeMap& success) {
    change.lamport = lamport;
    // Lamports of the change's atoms stay within 32 bits, so graph arithmetic never wraps.
    if (std::uint64_t{lamport} + change.atom_len() > std::numeric_limits<Lamport>::max()) return corrupt();
    auto part = trim_known_prefix(change);
    if (!part.has_value()) return {};
    success.add(part->id.peer, CounterRange{part->id.counter, static_cast<Counter>(part->ctr_end())});
    return insert_new_change(std::move(*part), false);
}

void OpLog::park(ID awaited, CrdtChange change) {
    touched_ = 1;
    pending_.insert(awaited, std::move(change), import_rollback_ ? &import_rollback_->pending_undo : nullptr);
}

Result<void> OpLog::release_pending_changes(std::vector<ID>& stack, CounterRangeMap& success) {
    while (!pending_.empty() && !stack.empty()) {
        const ID id = stack.back();
        stack.pop_back();
        auto entries =
            pending_.take_up_to(id.peer, id.counter, import_rollback_ ? &import_rollback_->pending_undo : nullptr);
        for (auto& [key, list] : entries) {
            for (CrdtChange& c : list) {
                const ChangeReadiness r = check_change_readiness(c, vv());
                if (r.kind == ChangeReadiness::Kind::AlreadyApplied) continue;
                if (r.kind == ChangeReadiness::Kind::DependsOn) {
                    park(r.awaited, std::move(c));
                    continue;
                }
                auto from_deps = dag_->next_lamport_if_known(c.deps);
                if (!from_deps.has_value()) return corrupt();
                // A woken change keeps a larger Lamport it carried.
                const Lamport lamport = std::max(c.lamport, *from_deps);
                stack.push_back(c.id_last());
                auto r2 = insert_ready(std::move(c), lamport, success);
                if (!r2.has_value()) return r2;
            }
        }
    }
    return {};
}

Result<ImportOutcome> OpLog::import_changes(std::vector<CrdtChange> changes) {
    ImportOutcome out;
    std::vector<ID> new_ids;
    std::vector<CrdtChange> not_ready;
    auto insert_direct = [&](CrdtChange c) -> Result<void> {
        auto lamport = dag_->next_lamport_if_known(c.deps);
        if (!lamport.has_value()) return corrupt();
        new_ids.push_back(c.id_last());
        return insert_ready(std::move(c), *lamport, out.status.success);
    };
    for (CrdtChange& c : changes) {
        if (c.ops.empty()) continue;
        if (c.ctr_end() > std::numeric_limits<Counter>::max()) return corrupt();
        if (vv().get(c.id.peer) >= c.ctr_end()) continue;
        if (dag_->reaches_trimmed_history(c.deps)) {
            out.rejected = true;
            continue;
        }
        if (check_change_readiness(c, vv()).kind == ChangeReadiness::Kind::CanApplyDirectly) {
            auto r = insert_direct(std::move(c));
            if (!r.has_value()) return fail(r.error());
        } else {
            not_ready.push_back(std::move(c));
        }
    }
    // Park first, judged against the version as it is now: a change that became ready
    // (its dependency came later in the batch) or arrived twice enters or is dropped.
    std::vector<IdSpan> waiting;
    for (CrdtChange& c : not_ready) {
        const ChangeReadiness r = check_change_readiness(c, vv());
        if (r.kind == ChangeReadiness::Kind::AlreadyApplied) continue;
        if (r.kind == ChangeReadiness::Kind::DependsOn) {
            waiting.push_back(c.id_span());
            park(r.awaited, std::move(c));
            continue;
        }
        auto ins = insert_direct(std::move(c));
        if (!ins.has_value()) return fail(ins.error());
    }
    // Then wake what the new changes release, this call's parked changes included.
    auto woke = release_pending_changes(new_ids, out.status.success);
    if (!woke.has_value()) return fail(woke.error());
    CounterRangeMap pending;
    for (const IdSpan& s : waiting) {
        if (vv().get(s.peer) < s.counter.end) pending.add(s.peer, s.counter);
    }
    if (!pending.empty()) out.status.pending = std::move(pending);
    return out;
}

}  // namespace vesk
