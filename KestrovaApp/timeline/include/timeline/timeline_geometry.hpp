#pragma once
// Where things sit in the timeline's scrolling content, in points: time t lies at
// t x pxPerSec. Every function keeps non-finite input out of its result.
#include <optional>

namespace kestrova::timeline {

// Width of the visible lanes for a timeline `available` points wide.
double viewportWidth(double available);

// The content's width: the clips' end (at least 10 s) plus 40 points, and never
// narrower than the lanes' width.
double contentWidth(double laneWidth, double duration, double pxPerSec);

// The stretch of content that per-point detail is drawn for: the visible range
// widened by the margin on both sides, starting at 0 at the earliest.
struct DrawingWindow {
    double start = 0;
    double width = 0;
    double end() const { return start + width; }
};
DrawingWindow drawingWindow(double tlScrollX, double tlViewportW);

// The scroll origin rounded to the 60-point step the drawing window moves in.
double quantiseScrollX(double originX);

// Where the origin must go so the playhead at `playheadX` stays in view: none while
// it sits at least 40 points inside both edges, or when the move would be under
// half a point, or the view is too narrow to tell.
std::optional<double> followTarget(double originX, double visibleWidth, double playheadX, double documentWidth);

// The origin pulled back into the scrollable range after a zoom; none when it
// would move by half a point or less.
std::optional<double> clampOriginAfterZoom(double originX, double visibleWidth, double documentWidth);

// A clip body's left edge and width: one point in from its start, two narrower
// than its length, never under 12 points.
double clipBodyX(double start, double pxPerSec);
double clipBodyWidth(double duration, double pxPerSec);

}  // namespace kestrova::timeline
