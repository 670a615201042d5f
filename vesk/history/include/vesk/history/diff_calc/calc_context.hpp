#pragma once
// What every container calculator receives besides its ops: the four versions of one
// computation, the callback for child containers a diff creates, and helpers shared by
// the sequence calculators (the tracker restart rule, the reading of values and text
// older than what a tracker replayed).
#include <cstdint>
#include <functional>
#include <memory>

#include "vesk/containers/tracker/tracker.hpp"
#include "vesk/history/diff_calc/history_cache.hpp"
#include "vesk/history/version/frontiers.hpp"
#include "vesk/history/version/version_vector.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/error.hpp"

namespace vesk {

class OpLog;

struct DiffCalcVersionInfo {
    const VersionVector& from_vv;
    const VersionVector& to_vv;
    const Frontiers& from_frontiers;
    const Frontiers& to_frontiers;
};

// Called for each child container a diff creates; registering it can be refused.
using NoteNewContainer = std::function<Result<void>(const ContainerID&)>;

// The failure every calculator reports for a history no valid document produces.
inline VeskError diff_corruption() { return VeskError::of(VeskError::Kind::DecodeDataCorruptionError); }

// The cache's view of the op log's store and arena.
HistoryCache::Reader cache_reader(OpLog& oplog);

// Passes a container value to `note`; other values are ignored.
Result<void> note_if_container(const VeskValue& value, const NoteNewContainer& note);

// The tracker restart rule: keep the tracker when it started at or before the ancestor
// and has replayed at least up to it, or was fed every op of its container below
// `*walked` and that covers the ancestor (then only check it out there); otherwise
// start a fresh one at the ancestor, over `pages` (and empty `*walked`). Returns
// whether a new tracker was made.
bool restart_tracker(std::unique_ptr<SequenceTracker>& tracker, VersionVector& start_vv,
                     const VersionVector& ancestor, const std::shared_ptr<PagePool>& pages,
                     VersionVector* walked = nullptr);

// Whether `a` includes everything `b` holds.
bool vv_includes(const VersionVector& a, const VersionVector& b);

}  // namespace vesk
