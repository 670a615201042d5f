#pragma once
// The list calculator replays inserts and deletes into a sequence tracker kept across
// computations, and reads the diff between two versions off the tracker: retains and
// deletes as they come, inserts as value-table ranges. Elements older than what the
// tracker replayed come back as unknown runs; shallow_list_values recovers their
// values, from the shallow root for counters before the history's start and from the
// stored insert ops after it.
#include <memory>
#include <optional>
#include <utility>

#include "vesk/containers/list_raw_delta.hpp"
#include "vesk/containers/tracker/tracker.hpp"
#include "vesk/history/change/modes.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/history/diff_calc/calc_context.hpp"
#include "vesk/history/diff_calc/container_diff.hpp"

namespace vesk {

// Feeds a list insert or delete to `tracker` (`first` names the insert's first
// element, `op_id` the op); nothing when the op is neither.
std::optional<Result<void>> feed_sequence_op(SequenceTracker& tracker, const ListOp& op, IdFull first, ID op_id);

class ListCalc {
public:
    Result<void> begin_pass(OpLog& oplog, const VersionVector& ancestor, DiffMode mode);
    Result<void> record_op(OpLog& oplog, const ContextOp& op, const VersionVector* checkout_to);
    Result<std::pair<ContainerDiff, DiffMode>> compute_diff(ContainerIdx idx, OpLog& oplog,
                                                            const DiffCalcVersionInfo& info,
                                                            const NoteNewContainer& note);
    void end_pass() {}

    const SequenceTracker* tracker() const noexcept { return tracker_.get(); }
    const VersionVector& start_vv() const noexcept { return start_vv_; }

private:
    VersionVector start_vv_;
    std::unique_ptr<SequenceTracker> tracker_;
};

// Appends inserts for the `len` elements of `peer` from counter `first` of a list or
// movable list whose content the tracker does not know: values of a list, item ids
// only of a movable list (each item's element value is not needed there).
// DecodeDataCorruptionError when neither the shallow root nor the store has them.
Result<void> shallow_list_values(ListRawDelta& delta, OpLog& oplog, ContainerIdx container, PeerID peer,
                                 Counter first, std::uint32_t len, const NoteNewContainer& note);

// The ids of the items [first, first + len) of `peer` (inserts or moves), in counter
// order, from the shallow root and the store.
Result<std::vector<IdFull>> shallow_item_ids(OpLog& oplog, ContainerIdx container, PeerID peer, Counter first,
                                             std::uint32_t len);

}  // namespace vesk
