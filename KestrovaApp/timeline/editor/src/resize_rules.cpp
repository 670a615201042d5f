/*
 * Turns a drag distance into a panel size within fixed limits, replacing non-finite values first
 * because std::clamp would let NaN through.
 */
#include "timeline/editor/resize_rules.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::timeline {
namespace {

double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

double sideWidthAfterDrag(double base, double dx, PanelSide side) {
    const double move = finiteOr(dx, 0);
    // The right panel grows leftwards: base 300 with dx -20 gives 320 before the clamp.
    const double width = side == PanelSide::left ? base + move : base - move;
    return std::clamp(finiteOr(width, minSidePanelWidth), minSidePanelWidth, maxSidePanelWidth);
}

double timelineHeightAfterDrag(double base, double dy) {
    const double height = base - finiteOr(dy, 0);
    return std::clamp(finiteOr(height, minTimelineHeight), minTimelineHeight, maxTimelineHeight);
}

}  // namespace kestrova::timeline
