#pragma once

#include "editor_model/timeline_clip.hpp"

namespace kestrova::editor_model {

// What a clip plays: the stretch of its media that begins at sourceIn and lasts
// duration x speed seconds, backwards when reverse is set. Splitting, the
// composition builder, preview and export all read it from here.

// The speed a clip plays at: a stored speed that is not a finite number above 0
// counts as 1, as loading a timeline treats it, so nothing downstream divides by 0.
double effectiveSpeed(const TimelineClip& clip);

// Seconds of media the clip plays.
double sourceSpan(const TimelineClip& clip);

// The media time shown x seconds after the clip's start.
double mediaTimeAt(const TimelineClip& clip, double x);

}  // namespace kestrova::editor_model
