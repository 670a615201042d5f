/*
 * Turns timeline lengths and offsets into media time, reading a speed that is not finite and
 * positive as 1.
 */
#include "editor_model/clip_time.hpp"

#include <cmath>

namespace kestrova::editor_model {

double effectiveSpeed(const TimelineClip& clip) {
    const double v = clip->speed;
    return std::isfinite(v) && v > 0 ? v : 1.0;
}

double sourceSpan(const TimelineClip& clip) { return clip->duration * effectiveSpeed(clip); }

double mediaTimeAt(const TimelineClip& clip, double x) {
    const double v = effectiveSpeed(clip);
    // With sourceIn 10, duration 4 and speed 2, x 0 gives 18 and x 4 gives 10.
    if (clip->reverse) return clip->sourceIn + (clip->duration - x) * v;
    return clip->sourceIn + x * v;
}

}  // namespace kestrova::editor_model
