/*
 * Maps waveform values to the columns and bar heights of a clip, and finds which part of the clip
 * or its source is needed. Sample and column ranges leave out their end value.
 */
#include "timeline/wave_columns.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::timeline {

// Needs n of at least 1. With 100 values over a width of 50, column 10 takes values 20 and 21;
// with fewer values than columns, neighbours share a value.
SampleRange waveColumnSamples(double x, double clipWidth, std::size_t n) {
    const double W = std::max(1.0, clipWidth);
    const double count = static_cast<double>(n);
    const double first = std::min(std::max(0.0, std::trunc(x / W * count)), count - 1);
    const double last = std::min(std::max(first + 1, std::ceil((x + 1) / W * count)), count);
    return {static_cast<std::size_t>(first), static_cast<std::size_t>(last)};
}

// The floor keeps log10 away from 0. At 0 dB volume a value of 1 gives level 1, and -54 dB gives
// 0.
double waveLevel(float largest, double volumeDb) {
    const double v = std::max(static_cast<double>(largest), 0.001);
    return (20 * std::log10(v) + 54 + volumeDb) / 54;
}

double waveBarHeight(double level, double usable) {
    constexpr double floor = 0.6;
    // Written as a negation so that NaN also gets the floor height.
    if (!(level >= 0)) return floor;
    if (level >= 1) return std::max(usable, floor);
    return std::max(usable * level, floor);
}

// Measured from the clip's left edge: a clip at 100, 200 wide, in a window from 150 to 250 gives
// 50 to 150.
VisiblePart visiblePart(double clipX, double clipWidth, double visMinX, double visMaxX) {
    VisiblePart p;
    p.start = std::max(0.0, std::min(visMinX - clipX, clipWidth));
    p.end = std::max(0.0, std::min(visMaxX - clipX, clipWidth));
    if (!std::isfinite(p.start) || !std::isfinite(p.end)) return {};
    return p;
}

ColumnRange visibleColumns(VisiblePart part) {
    if (!part.drawn()) return {};
    return {static_cast<long long>(std::max(0.0, std::floor(part.start))), static_cast<long long>(std::ceil(part.end))};
}

// 1000 values over 10 s of media, with sourceIn 2 and span 3, give 200 to 500. Without a usable
// duration the whole waveform is returned.
SampleRange waveSlice(std::size_t n, double sourceIn, double span, double mediaDuration) {
    if (n == 0) return {};
    if (!(mediaDuration > 0) || !std::isfinite(mediaDuration) || !std::isfinite(sourceIn) || !std::isfinite(span)) {
        return {0, n};
    }
    const double count = static_cast<double>(n);
    const double lo = std::clamp(std::floor(sourceIn / mediaDuration * count), 0.0, count);
    const double hi = std::clamp(std::ceil((sourceIn + span) / mediaDuration * count), 0.0, count);
    auto first = static_cast<std::size_t>(lo);
    auto last = static_cast<std::size_t>(hi);
    // At least one value.
    if (last <= first) {
        // A start at or past the end falls back to the last value.
        if (first >= n) first = n - 1;
        last = first + 1;
    }
    return {first, last};
}

}  // namespace kestrova::timeline
