/*
 * Sorts incoming changes by whether a version vector already covers what they build on, and holds
 * back those that must wait, each filed under one ID it waits for. When a peer's counters advance,
 * the lists under the reached IDs are removed and handed out. An import may pass an undo log to
 * both parking and taking, so that the two can be rolled back to the state before it.
 */
#include "vesk/history/oplog/pending.hpp"

#include <algorithm>

namespace vesk {

ChangeReadiness check_change_readiness(const CrdtChange& change, const VersionVector& vv) {
    // `known` is the exclusive end of the peer's covered counters. For a change with counters 5 to
    // 7, known 8 means already applied, known 3 means it waits for counter 4, and known 6, a
    // partly covered change, goes on to the dependency check.
    const std::int64_t known = vv.get(change.id.peer);
    if (known >= change.ctr_end()) return ChangeReadiness::already_applied();
    if (known < change.id.counter) return ChangeReadiness::depends_on(ID{change.id.peer, change.id.counter - 1});
    if (const ID* d = change.deps.as_single()) {
        if (vv.get(d->peer) <= d->counter) return ChangeReadiness::depends_on(*d);
        return ChangeReadiness::can_apply_directly();
    }
    bool missing = false;
    ID first;
    // Picks the smallest missing ID, so the answer does not hang on the order in which
    // dependencies are visited.
    change.deps.for_each([&](ID d) {
        if (vv.get(d.peer) <= d.counter && (!missing || d < first)) {
            first = d;
            missing = true;
        }
    });
    return missing ? ChangeReadiness::depends_on(first) : ChangeReadiness::can_apply_directly();
}

void PendingChanges::insert(ID awaited, CrdtChange change, PendingUndoLog* undo) {
    Waiting& w = by_peer_[awaited.peer][awaited.counter];
    if (undo != nullptr) {
        // With another epoch the count belongs to a different import: the changes already here
        // rank as older and must survive an undo.
        if (w.epoch != undo->epoch) {
            w.epoch = undo->epoch;
            w.guarded = 0;
        }
        // `guarded` counts the changes at the tail that this import parked; the key is logged with
        // the first of them only.
        if (w.guarded++ == 0) undo->parked.push_back(awaited);
    }
    w.changes.push_back(std::move(change));
    ++count_;
}

std::vector<std::pair<Counter, std::vector<CrdtChange>>> PendingChanges::take_up_to(PeerID peer, Counter counter,
                                                                                    PendingUndoLog* undo) {
    std::vector<std::pair<Counter, std::vector<CrdtChange>>> out;
    auto p = by_peer_.find(peer);
    if (p == by_peer_.end()) return out;
    PeerQueue& queue = p->second;
    // The bound is inclusive: a counter of 7 also releases what waits for counter 7 itself.
    auto end = queue.upper_bound(counter);
    for (auto it = queue.begin(); it != end; ++it) {
        Waiting& w = it->second;
        count_ -= w.changes.size();
        if (undo != nullptr) {
            // Parks are appended, so the changes older than the import come first.
            const std::size_t guarded = w.epoch == undo->epoch ? w.guarded : 0;
            const auto older = static_cast<std::ptrdiff_t>(w.changes.size() - guarded);
            if (older > 0) {
                // Copied here because the move below empties the list.
                undo->released.push_back(PendingUndoLog::Released{
                    ID{peer, it->first}, std::vector<CrdtChange>(w.changes.begin(), w.changes.begin() + older)});
            }
        }
        out.emplace_back(it->first, std::move(w.changes));
    }
    queue.erase(queue.begin(), end);
    if (queue.empty()) by_peer_.erase(p);
    return out;
}

void PendingChanges::undo(PendingUndoLog&& log) {
    for (const ID key : log.parked) {
        auto p = by_peer_.find(key.peer);
        if (p == by_peer_.end()) continue;
        auto k = p->second.find(key.counter);
        if (k == p->second.end()) continue;
        Waiting& w = k->second;
        if (w.epoch != log.epoch) continue;
        // Taken out and parked again, or visited already: `guarded` says what is left.
        const std::size_t drop = std::min<std::size_t>(w.guarded, w.changes.size());
        // If the list is [A, B] and only B came from the import, guarded is 1 and [A] stays.
        w.changes.erase(w.changes.end() - static_cast<std::ptrdiff_t>(drop), w.changes.end());
        w.guarded = 0;
        count_ -= drop;
        if (w.changes.empty()) p->second.erase(k);
        if (p->second.empty()) by_peer_.erase(p);
    }
    // A key with older changes is taken out at most once in an import: later lists
    // under it hold only the import's own changes, dropped above.
    for (PendingUndoLog::Released& r : log.released) {
        Waiting& w = by_peer_[r.key.peer][r.key.counter];
        count_ += r.kept.size();
        // Older changes go back in front, since `guarded` counts from the tail.
        w.changes.insert(w.changes.begin(), std::make_move_iterator(r.kept.begin()),
                         std::make_move_iterator(r.kept.end()));
        w.epoch = log.epoch;
        w.guarded = 0;
    }
}

void PendingChanges::clear() noexcept {
    by_peer_.clear();
    count_ = 0;
}

// The pointer leads into the stored list, so it must not be kept across calls that change this
// object.
const std::vector<CrdtChange>* PendingChanges::waiting_under(ID key) const {
    auto p = by_peer_.find(key.peer);
    if (p == by_peer_.end()) return nullptr;
    auto k = p->second.find(key.counter);
    return k == p->second.end() ? nullptr : &k->second.changes;
}

bool operator==(const PendingChanges& a, const PendingChanges& b) {
    return a.count_ == b.count_ && a.by_peer_ == b.by_peer_;
}

}  // namespace vesk
