/*
 * Decides, among small helpers shared by diff calculation, whether a sequence tracker carries over
 * to the next pass or is rebuilt at a new start version.
 */
#include "vesk/history/diff_calc/calc_context.hpp"

#include "vesk/history/oplog/oplog.hpp"

namespace vesk {

HistoryCache::Reader cache_reader(OpLog& oplog) {
    return HistoryCache::Reader{oplog.change_store(), *oplog.arena(), oplog.dag().shallow_root_vv().size() > 0};
}

Result<void> note_if_container(const VeskValue& value, const NoteNewContainer& note) {
    if (const auto id = value.as_container()) return note(*id);
    return {};
}

bool vv_includes(const VersionVector& a, const VersionVector& b) {
    for (const auto& [peer, c] : b.entries()) {
        if (a.get(peer) < c) return false;
    }
    return true;
}

bool restart_tracker(std::unique_ptr<SequenceTracker>& tracker, VersionVector& start_vv,
                     const VersionVector& ancestor, const std::shared_ptr<PagePool>& pages,
                     VersionVector* walked) {
    // Reuse needs ancestor to be no older than the tracker's start, and its ops to be covered
    // already by the tracker or by walked. If start_vv has a peer at 5 and ancestor has it at 3,
    // the tracker is rebuilt.
    if (tracker && vv_includes(ancestor, start_vv) &&
        (vv_includes(tracker->replayed_vv(), ancestor) || (walked != nullptr && vv_includes(*walked, ancestor)))) {
        tracker->checkout(ancestor, false);
        return false;
    }
    if (walked != nullptr) *walked = VersionVector();
    tracker = std::make_unique<SequenceTracker>(pages);
    start_vv = ancestor;
    tracker->checkout(ancestor, false);
    return true;
}

}  // namespace vesk
