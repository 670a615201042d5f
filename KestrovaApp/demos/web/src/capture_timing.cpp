/*
 * Works out how many viewport-high screens cover a page, from 1 up to maxScreens.
 */
#include "demos/web/capture_timing.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::demos {

int screenCount(double pageHeight, int viewportHeight) {
    if (viewportHeight < 1 || !std::isfinite(pageHeight) || pageHeight < 1) return 1;
    // A partial last screen counts: 1700 over 800 is 2.125, so 3 before the cap.
    const double screens = std::ceil(pageHeight / viewportHeight);
    return static_cast<int>(std::clamp(screens, 1.0, static_cast<double>(maxScreens)));
}

}  // namespace kestrova::demos
