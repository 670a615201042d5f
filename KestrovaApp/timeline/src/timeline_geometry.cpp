/*
 * Works out timeline widths, scroll positions and clip bodies, with time turned into distance by
 * pxPerSec. Plain measurements replace a non-finite input with 0, while the two functions that may
 * move the scroll origin return nullopt, meaning it should stay where it is.
 */
#include "timeline/timeline_geometry.hpp"

#include "timeline/editor/layout_state.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::timeline {
namespace {

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

constexpr double scrollStep = 60;
constexpr double followInset = 40;
constexpr double minimumSeconds = 10;
constexpr double trailingRoom = 40;
constexpr double minimumLaneWidth = 80;
constexpr double minimumBody = 12;

}  // namespace

double viewportWidth(double available) {
    return std::max(finiteOr(available, 0) - LayoutState::gutterWPoints, minimumLaneWidth);
}

// At 50 per second a 4 s timeline counts as 10 s and needs 540, so a lane width of 800 wins.
double contentWidth(double laneWidth, double duration, double pxPerSec) {
    const double lanes = std::max(finiteOr(laneWidth, 0), minimumLaneWidth);
    const double seconds = std::max(finiteOr(duration, 0), minimumSeconds);
    return std::max(lanes, seconds * finiteOr(pxPerSec, 0) + trailingRoom);
}

DrawingWindow drawingWindow(double tlScrollX, double tlViewportW) {
    const double margin = LayoutState::tlMarginPoints;
    const double start = std::max(finiteOr(tlScrollX, 0) - margin, 0.0);
    // The width always includes both margins. Near the left end, where start is held at 0, the
    // window reaches further right instead.
    return {start, std::max(finiteOr(tlViewportW, 0), 0.0) + 2 * margin};
}

double quantiseScrollX(double originX) {
    return std::max(std::round(finiteOr(originX, 0) / scrollStep) * scrollStep, 0.0);
}

// With origin 0, width 800 and document 2000, a playhead from 40 to 760 moves nothing. At 770 the
// target is 570, which puts the playhead a quarter of the way in.
std::optional<double> followTarget(double originX, double visibleWidth, double playheadX, double documentWidth) {
    if (!std::isfinite(originX) || !std::isfinite(visibleWidth) || !std::isfinite(playheadX) ||
        !std::isfinite(documentWidth) || visibleWidth <= 1) {
        return std::nullopt;
    }
    if (originX + followInset <= playheadX && playheadX <= originX + visibleWidth - followInset) return std::nullopt;
    const double target =
        std::min(std::max(playheadX - 0.25 * visibleWidth, 0.0), std::max(documentWidth - visibleWidth, 0.0));
    // At either end of the document the limited target can equal the current origin; this stops a
    // pointless scroll.
    if (std::abs(target - originX) <= 0.5) return std::nullopt;
    return target;
}

std::optional<double> clampOriginAfterZoom(double originX, double visibleWidth, double documentWidth) {
    if (!std::isfinite(originX) || !std::isfinite(visibleWidth) || !std::isfinite(documentWidth) ||
        visibleWidth <= 1) {
        return std::nullopt;
    }
    // The inner max keeps the upper bound from going below 0 when the document is narrower than
    // the view, as std::clamp requires ordered bounds.
    const double clamped = std::clamp(originX, 0.0, std::max(documentWidth - visibleWidth, 0.0));
    if (std::abs(clamped - originX) <= 0.5) return std::nullopt;
    return clamped;
}

double clipBodyX(double start, double pxPerSec) { return finiteOr(start, 0) * finiteOr(pxPerSec, 0) + 1; }

// The 2 taken off pairs with the 1 added in clipBodyX, leaving a gap at both ends: 2 s at 50 is 98
// wide. Very short clips keep the minimum and may cover more than their time.
double clipBodyWidth(double duration, double pxPerSec) {
    return std::max(minimumBody, finiteOr(duration, 0) * finiteOr(pxPerSec, 0) - 2);
}

}  // namespace kestrova::timeline
