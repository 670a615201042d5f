#include "vesk/history/oplog/pending.hpp"

#include <algorithm>

namespace vesk {

ChangeReadiness check_change_readiness(const CrdtChange& change, const VersionVector& vv) {
    const std::int64_t known = vv.get(change.id.peer);
    if (known >= change.ctr_end()) return ChangeReadiness::already_applied();
    if (known < change.id.counter) return ChangeReadiness::depends_on(ID{change.id.peer, change.id.counter - 1});
    if (const ID* d = change.deps.as_single()) {
        if (vv.get(d->peer) <= d->counter) return ChangeReadiness::depends_on(*d);
        return ChangeReadiness::can_apply_directly();
    }
    bool missing = false;
    ID first;
    change.deps.for_each([&](ID d) {
        if (vv.get(d.peer) <= d.counter && (!missing || d < first)) {
            first = d;
            missing = true;
        }
    });
    return missing ? ChangeReadiness::depends_on(first) : ChangeReadiness::can_apply_directly();
}

void PendingChanges::insert(ID awaited, CrdtChange change, PendingUndoLog* undo) {
    if (undo != nullptr) undo->push_back(PendingUndoStep{PendingUndoStep::Parked{awaited}});
    by_peer_[awaited.peer][awaited.counter].push_back(std::move(change));
    ++count_;
}

std::vector<std::pair<Counter, std::vector<CrdtChange>>> PendingChanges::take_up_to(PeerID peer, Counter counter,
                                                                                    PendingUndoLog* undo) {
    std::vector<std::pair<Counter, std::vector<CrdtChange>>> out;
    auto p = by_peer_.find(peer);
    if (p == by_peer_.end()) return out;
    PeerQueue& queue = p->second;
    auto end = queue.upper_bound(counter);
    for (auto it = queue.begin(); it != end; ++it) {
        count_ -= it->second.size();
        if (undo != nullptr) undo->push_back(PendingUndoStep{PendingUndoStep::Released{ID{peer, it->first}, it->second}});
        out.emplace_back(it->first, std::move(it->second));
    }
    queue.erase(queue.begin(), end);
    if (queue.empty()) by_peer_.erase(p);
    return out;
}

void PendingChanges::undo(PendingUndoLog&& log) {
    for (auto step = log.rbegin(); step != log.rend(); ++step) {
        if (const auto* parked = std::get_if<PendingUndoStep::Parked>(&step->step)) {
            auto p = by_peer_.find(parked->key.peer);
            if (p == by_peer_.end()) continue;
            auto k = p->second.find(parked->key.counter);
            if (k == p->second.end() || k->second.empty()) continue;
            k->second.pop_back();
            --count_;
            if (k->second.empty()) p->second.erase(k);
            if (p->second.empty()) by_peer_.erase(p);
        } else {
            auto& released = std::get<PendingUndoStep::Released>(step->step);
            auto& list = by_peer_[released.key.peer][released.key.counter];
            // Whatever came in under the key afterwards was undone already.
            count_ += released.changes.size();
            list.insert(list.begin(), std::make_move_iterator(released.changes.begin()),
                        std::make_move_iterator(released.changes.end()));
        }
    }
}

void PendingChanges::clear() noexcept {
    by_peer_.clear();
    count_ = 0;
}

const std::vector<CrdtChange>* PendingChanges::waiting_under(ID key) const {
    auto p = by_peer_.find(key.peer);
    if (p == by_peer_.end()) return nullptr;
    auto k = p->second.find(key.counter);
    return k == p->second.end() ? nullptr : &k->second;
}

bool operator==(const PendingChanges& a, const PendingChanges& b) {
    return a.count_ == b.count_ && a.by_peer_ == b.by_peer_;
}

}  // namespace vesk
