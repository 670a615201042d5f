#pragma once
// The ruler's ticks: a major step from a fixed list, chosen so that one step
// covers at least 80 points, five minor steps to one major, and the ticks of the
// drawing window only.
#include <QString>

#include <cstdint>

namespace kestrova::timeline {

struct RulerTicks {
    double major = 1;   // seconds between labelled ticks
    double minor = 0.2;  // seconds between ticks
    std::int64_t first = 0;  // tick i lies at i x minor x pxPerSec
    std::int64_t last = -1;  // inclusive; below `first` when there is nothing to draw
};

double rulerMajorStep(double pxPerSec);
RulerTicks rulerTicks(double pxPerSec, double windowStart, double windowWidth);

// Every fifth tick is a major one, with a label.
inline bool isMajorTick(std::int64_t index) { return index % 5 == 0; }
// The label of a major tick: whole seconds as "m:ss", minutes not wrapping into hours.
QString rulerLabel(std::int64_t index, double minor);
QString minutesSecondsText(std::int64_t seconds);

}  // namespace kestrova::timeline
