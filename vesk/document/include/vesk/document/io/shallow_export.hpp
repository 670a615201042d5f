#pragma once
// The snapshots that do not carry the whole history: a shallow snapshot (the history
// from a start point on, the state there and usually the latest state), a state-only
// snapshot (the state at a version and only the ops that name it) and a snapshot of an
// earlier version (the history up to it and its state).
//
// Each runs with the transaction lock held and nothing pending. The shallow and
// state-only writers move the live state to the versions they need and back, so another
// thread may see an older version meanwhile (the project store never calls these); the
// snapshot of an earlier version is written from a private copy. The document is left
// at the version and attachment it showed before, with no new events, after success
// and after failure.
#include "vesk/history/encoding/snapshot_body.hpp"
#include "vesk/history/version/frontiers.hpp"
#include "vesk/primitives/error.hpp"

namespace vesk {

class DocInner;

// Histories this short after the start carry no latest state: an importer replays them.
inline constexpr std::uint64_t kShallowStateOpThreshold = 256;

struct ShallowSnapshot {
    SnapshotSections sections;
    Frontiers start;
};

ve_core::expected<ShallowSnapshot, VeskEncodeError> export_shallow_snapshot(DocInner& doc, const Frontiers& requested);
ve_core::expected<ShallowSnapshot, VeskEncodeError> export_state_only(DocInner& doc, const Frontiers& requested);
ve_core::expected<SnapshotSections, VeskEncodeError> export_snapshot_at(DocInner& doc, const Frontiers& target);

}  // namespace vesk
