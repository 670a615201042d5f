/*
 * Chooses the spacing of ruler ticks for a zoom, finds the tick indices around a window and
 * formats their labels. Index i stands for the time i * minor, so positions and labels both follow
 * from the index.
 */
#include "timeline/ruler_ticks.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrova::timeline {
namespace {

constexpr std::array<double, 13> majorSteps{1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
constexpr double pointsPerMajor = 80;
// Far beyond any timeline; keeps the index arithmetic inside 64 bits.
constexpr double maxIndex = 1e15;

}  // namespace

double rulerMajorStep(double pxPerSec) {
    if (!std::isfinite(pxPerSec) || pxPerSec <= 0) return majorSteps.back();
    // Majors stand at least 80 points apart while the table allows: at 70 points per second s is
    // about 1.14, which picks 2 s, or 140 points.
    const double s = pointsPerMajor / pxPerSec;
    for (double step : majorSteps) {
        if (step >= s) return step;
    }
    return majorSteps.back();
}

RulerTicks rulerTicks(double pxPerSec, double windowStart, double windowWidth) {
    RulerTicks ticks;
    ticks.major = rulerMajorStep(pxPerSec);
    ticks.minor = ticks.major / 5;
    if (!std::isfinite(pxPerSec) || pxPerSec <= 0 || !std::isfinite(windowStart) || !std::isfinite(windowWidth) ||
        windowWidth < 0) {
        return ticks;
    }
    const double from = std::clamp(std::floor(windowStart / pxPerSec / ticks.minor), 0.0, maxIndex);
    // One tick is added past the window's end. The lower bound of -1 lets a window far left of
    // zero give an empty range, last below first.
    const double to = std::clamp(std::floor((windowStart + windowWidth) / pxPerSec / ticks.minor) + 1, -1.0, maxIndex);
    ticks.first = static_cast<std::int64_t>(from);
    ticks.last = static_cast<std::int64_t>(to);
    return ticks;
}

QString minutesSecondsText(std::int64_t seconds) {
    seconds = std::max<std::int64_t>(seconds, 0);
    // Minutes run on past an hour: 125 gives "2:05" and 3600 gives "60:00".
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString rulerLabel(std::int64_t index, double minor) {
    return minutesSecondsText(std::llround(static_cast<double>(index) * minor));
}

}  // namespace kestrova::timeline
