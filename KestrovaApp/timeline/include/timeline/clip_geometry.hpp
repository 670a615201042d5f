#pragma once
// A clip body's place inside its lane, in content points: one point in from its
// start, two narrower than its length (never under 12), five points free above
// and below.
namespace kestrova::timeline {

struct ClipGeometry {
    double x = 0;
    double width = 0;
    double height = 0;
    double centreX = 0;
    double centreY = 0;  // within the lane
};

ClipGeometry clipGeometry(double start, double duration, double pxPerSec, double trackH);

}  // namespace kestrova::timeline
