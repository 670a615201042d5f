#pragma once
#include "render/composition/comp_clip_list.hpp"
#include "render/composition/time_range.hpp"
#include "render/composition/track.hpp"

#include <vector>

namespace kestrova::render {

// What shows during one stretch of the timeline: `clips` in drawing order, bottom first.
// Each instruction starts a cache line with `clips`, the first clip held inline: a
// frame lookup mostly reads that one line.
struct alignas(64) CompInstruction {
    CompClipList clips;
    double start = 0;  // timeRange in seconds, as the boundaries were computed
    double end = 0;
    TimeRange timeRange;

    // The track of each clip, in drawing order.
    std::vector<TrackId> requiredSourceTrackIDs() const;
};

}  // namespace kestrova::render
