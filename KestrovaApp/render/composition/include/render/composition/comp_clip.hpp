#pragma once
#include "render/composition/track.hpp"

#include "editor_model/timeline_clip.hpp"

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

}  // namespace kestrova::render
