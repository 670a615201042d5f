#include "demos/render/scene_frame_count.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::demos {

std::int64_t sceneFrameCount(double seconds) {
    const double frames = seconds * sceneFrameRate;
    // Lengths are checked before recording; this only keeps the cast defined.
    if (!(frames >= 1.0)) return 1;
    if (frames > 1e12) return static_cast<std::int64_t>(1e12);
    return std::max<std::int64_t>(1, std::llround(frames));
}

}  // namespace kestrova::demos
