/*
 * Holds the arithmetic of the filmstrip: cache keys, the times to grab, and the mapping from tiles
 * to source time. The frame cache fills itself at coarseTimes() and fineTimes() under frameKey(),
 * and the strip looks up tileSourceTime() plus the neighbour offsets under the same key. Both
 * sides therefore depend on the key's half-second rounding.
 */
#include "timeline/filmstrip_tiles.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::timeline {
namespace {

// A bound for absurd spans; real ones make at most a few thousand.
constexpr std::size_t maxTimes = 100000;

long long wholeSeconds(double v) { return std::isfinite(v) ? static_cast<long long>(std::trunc(v)) : 0; }

std::vector<double> timesEvery(double start, double span, double step) {
    std::vector<double> out;
    if (!std::isfinite(start) || !std::isfinite(span) || !(step > 0)) return out;
    const double a = std::max(start, 0.0);
    const double b = a + span;
    // Repeated addition, as the pass steps through the span.
    for (double t = a; t < b && out.size() < maxTimes; t += step) out.push_back(t);
    return out;
}

}  // namespace

// Times are rounded to half seconds: 1.3 gives 3, the same key as 1.5. Negative and non-finite
// times count as 0.
QString frameKey(const QString& path, double t, int h) {
    const double v = std::isfinite(t) ? std::max(t, 0.0) : 0.0;
    return QStringLiteral("%1|%2|%3").arg(path).arg(std::llround(2 * v)).arg(h);
}

// Start and span lose their fractions, so trimming a clip from 4.2 to 4.7 seconds does not make a
// new request.
QString requestKey(const QString& path, int h, double start, double span) {
    return QStringLiteral("%1|%2|%3|%4").arg(path).arg(h).arg(wholeSeconds(start)).arg(wholeSeconds(span));
}

// About 80 frames across a long span, but no closer than a second: 400 seconds are stepped by 5,
// 30 seconds by 1.
std::vector<double> coarseTimes(double start, double span) { return timesEvery(start, span, std::max(1.0, span / 80)); }

// Under 10 seconds the step is 1 second, from there on 2, growing past 3000 seconds: a span of
// 6000 is stepped by 4.
std::vector<double> fineTimes(double start, double span) {
    return timesEvery(start, span, span < 10 ? std::max(1.0, span / 1500) : std::max(2.0, span / 1500));
}

double tileWidth(double aspect, double height) {
    const double w = aspect * height;
    return std::isfinite(w) ? std::max(24.0, w) : 24.0;
}

// Both ends are inclusive. For a part from 100 to 250 and tiles of 40 this gives 2 to 7, where the
// last tile may lie just outside.
TileRange visibleTiles(VisiblePart part, double tile) {
    if (!part.drawn() || !(tile > 0)) return {};
    return {static_cast<long long>(std::max(0.0, std::floor(part.start / tile))),
            static_cast<long long>(std::ceil(part.end / tile))};
}

// Takes the time at the tile's middle. With 10 seconds over a width of 200 and tiles of 40, tile 1
// has its middle at 60 and so lies 3 seconds in, or at 7 when reversed.
double tileSourceTime(long long i, double tile, double sourceIn, double span, double clipWidth, bool reverse) {
    const double seconds = span > 0.01 ? span : 0.01;
    const double pointsPerSecond = clipWidth / seconds;
    const double along = (static_cast<double>(i) * tile + tile / 2) / pointsPerSecond;
    return reverse ? sourceIn + span - along : sourceIn + along;
}

// Ordered by distance: 0, -0.5, 0.5, -1, 1 and so on to 6. Slot 0 keeps its zero from the
// initialiser, which is why filling starts at 1.
const std::array<double, 25>& neighbourOffsets() {
    static const std::array<double, 25> offsets = [] {
        std::array<double, 25> a{};
        std::size_t k = 1;
        for (int step = 1; step <= 12; ++step) {
            a[k++] = -0.5 * step;
            a[k++] = 0.5 * step;
        }
        return a;
    }();
    return offsets;
}

}  // namespace kestrova::timeline
