#pragma once
// Imported changes waiting for a missing dependency, filed under the id they wait for
// (peer, then counter in order; each key keeps its changes in arrival order). Waiting
// changes are no part of the history: not in the version, the graph or the store.
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/history/change/change.hpp"
#include "vesk/history/version/version_vector.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

// The verdict on one change against a version.
struct ChangeReadiness {
    enum class Kind : std::uint8_t { AlreadyApplied, CanApplyDirectly, DependsOn };
    Kind kind = Kind::CanApplyDirectly;
    ID awaited;  // DependsOn: the first missing id

    static ChangeReadiness already_applied() { return {Kind::AlreadyApplied, {}}; }
    static ChangeReadiness can_apply_directly() { return {Kind::CanApplyDirectly, {}}; }
    static ChangeReadiness depends_on(ID id) { return {Kind::DependsOn, id}; }
    friend bool operator==(const ChangeReadiness&, const ChangeReadiness&) = default;
};

// Own peer's continuity first, then the deps; of several missing deps the smallest id,
// so the verdict never depends on a map's order.
ChangeReadiness check_change_readiness(const CrdtChange& change, const VersionVector& vv);

// What an undoable import did to the waiting changes. A key's list only grows at its
// end while the import runs, or is taken out whole, so undoing needs no order: drop
// the changes the import appended (each list counts them; `parked` names the keys),
// then put back the changes that waited before the import under keys it took out
// (`released`). Keys taken with nothing older in them cost nothing, so waking what the
// import itself parked copies no change.
struct PendingUndoLog {
    struct Released {
        ID key;
        std::vector<CrdtChange> kept;
    };
    std::vector<ID> parked;
    std::vector<Released> released;
    // Which import the log belongs to (PendingChanges::begin_undoable).
    std::uint64_t epoch = 0;
};

class PendingChanges {
public:
    // The changes waiting under one key. `guarded` counts the last ones, parked by the
    // undoable import `epoch`.
    struct Waiting {
        std::vector<CrdtChange> changes;
        std::uint64_t epoch = 0;
        std::uint32_t guarded = 0;
        friend bool operator==(const Waiting& a, const Waiting& b) { return a.changes == b.changes; }
    };
    using PeerQueue = std::map<Counter, Waiting>;

    bool empty() const noexcept { return by_peer_.empty(); }
    // Number of waiting changes.
    std::size_t size() const noexcept { return count_; }

    // A fresh undo log for an import that may be undone.
    PendingUndoLog begin_undoable() { return PendingUndoLog{{}, {}, ++epoch_}; }
    void insert(ID awaited, CrdtChange change, PendingUndoLog* undo);
    // Takes out every key of `peer` at or below `counter`, in ascending order.
    std::vector<std::pair<Counter, std::vector<CrdtChange>>> take_up_to(PeerID peer, Counter counter,
                                                                        PendingUndoLog* undo);
    // Puts the waiting changes back as they were when the log began.
    void undo(PendingUndoLog&& log);
    void clear() noexcept;

    // Whether a waiting change has an op on a container of one of the given kinds.
    template <class Pred>
    bool any_change(Pred&& pred) const {
        for (const auto& [peer, queue] : by_peer_) {
            for (const auto& [key, list] : queue) {
                for (const CrdtChange& c : list.changes) {
                    if (pred(c)) return true;
                }
            }
        }
        return false;
    }
    // The changes waiting under one id (tests).
    const std::vector<CrdtChange>* waiting_under(ID key) const;

    friend bool operator==(const PendingChanges& a, const PendingChanges& b);

private:
    std::unordered_map<PeerID, PeerQueue> by_peer_;
    std::size_t count_ = 0;
    std::uint64_t epoch_ = 0;
};

}  // namespace vesk
