#pragma once
// One step of a trim drag, computed from the clip's values when the drag began and
// the drag's total translation. Every timeline instant that stays inside the clip
// keeps showing the same media time, and the played range stays inside the media.
#include <QUuid>

#include <functional>

namespace kestrova::timeline {

inline constexpr double shortestTrimmedClip = 0.1;

struct TrimBase {
    QUuid id;
    double start = 0;
    double sourceIn = 0;
    double duration = 0;
    bool left = true;
};

struct TrimmedClip {
    double start = 0;
    double sourceIn = 0;
    double duration = 0;
};

struct TrimInput {
    TrimBase base;
    double mediaDuration = -1;  // below 0: the media item is gone (or names none)
    double speed = 1;           // the clip's effective speed, above 0
    bool reverse = false;
    double dx = 0;              // points since the drag began
    double pxPerSec = 70;
};

// `snap` maps a candidate edge time to its snapped time; the limits are applied
// after it, so a target beyond a limit ends at the limit.
TrimmedClip trimStep(const TrimInput& in, const std::function<double(double)>& snap);

}  // namespace kestrova::timeline
