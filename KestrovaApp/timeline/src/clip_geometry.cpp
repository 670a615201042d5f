/*
 * Turns a clip's times into its body rectangle and centre; with trackH 60 the body is 50 high and
 * centred at 30.
 */
#include "timeline/clip_geometry.hpp"

#include "timeline/timeline_geometry.hpp"

#include <cmath>

namespace kestrova::timeline {

ClipGeometry clipGeometry(double start, double duration, double pxPerSec, double trackH) {
    ClipGeometry g;
    g.x = clipBodyX(start, pxPerSec);
    g.width = clipBodyWidth(duration, pxPerSec);
    g.height = (std::isfinite(trackH) ? trackH : 0) - 10;
    g.centreX = g.x + g.width / 2;
    g.centreY = g.height / 2 + 5;
    return g;
}

}  // namespace kestrova::timeline
