#pragma once
#include "render/composition/time_range.hpp"
#include "render/composition/track.hpp"

#include "editor_model/timeline_clip.hpp"

#include <vector>

namespace kestrova::render {

// One visual clip as the frame renderer draws it: its look comes from `clip`, its
// frames from track `trackID`, and it shows over [start, end) seconds.
struct CompClip {
    editor_model::TimelineClip clip;
    TrackId trackID = 0;  // 0 when the clip has no material
    double start = 0;     // for a clip dissolving in, where the dissolve begins
    double end = 0;
    double dissolveDur = 0;  // seconds of the dissolve counted from start; 0 for none
    bool needsLook = false;  // some look field differs from its neutral value
    int lane = 0;            // stacking: a higher lane lies on top
};

// What shows during one stretch of the timeline: `clips` in drawing order, bottom first.
// `clips` comes first: a frame lookup reads only it, mostly from one cache line.
struct CompInstruction {
    std::vector<CompClip> clips;
    TimeRange timeRange;
    double start = 0;  // timeRange in seconds, as the boundaries were computed
    double end = 0;

    // The track of each clip, in drawing order.
    std::vector<TrackId> requiredSourceTrackIDs() const;
};

}  // namespace kestrova::render
