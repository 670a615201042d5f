#pragma once
// How a waveform is drawn: one-point columns over the clip's width, each the
// largest of its slice of levels, read as decibels over a 54 dB range shifted by
// the clip's volume. Only the visible columns are ever computed.
#include <cstddef>
#include <span>

namespace kestrova::timeline {

struct SampleRange {
    std::size_t lo = 0;
    std::size_t hi = 0;  // one past the last
};
// The levels column x covers, for n levels spread over `clipWidth` points (n > 0).
SampleRange waveColumnSamples(double x, double clipWidth, std::size_t n);

// The column's level: above 1 fills, below 0 is the floor.
double waveLevel(float largest, double volumeDb);
// Bar height for a level in a usable height M: at least 0.6 points.
double waveBarHeight(double level, double usable);

// The visible part of a clip, in points from its left edge.
struct VisiblePart {
    double start = 0;
    double end = 0;
    double width() const { return end - start; }
    bool drawn() const { return width() > 0.5; }
};
VisiblePart visiblePart(double clipX, double clipWidth, double visMinX, double visMaxX);

struct ColumnRange {
    long long first = 0;
    long long last = -1;  // inclusive
};
ColumnRange visibleColumns(VisiblePart part);

// The part of a media item's levels that a clip plays: [sourceIn, sourceIn + span]
// of an item `mediaDuration` long. The whole list when the duration is unknown;
// never empty when the list is not.
SampleRange waveSlice(std::size_t n, double sourceIn, double span, double mediaDuration);

struct WaveBar {
    double x = 0;  // canvas x
    double height = 0;
};
// Every bar the visible part draws, in a canvas whose x 0 is the part's start.
template <class Out>
void waveBars(std::span<const float> samples, double clipWidth, VisiblePart part, double canvasHeight,
              double volumeDb, Out&& out);

}  // namespace kestrova::timeline

#include "timeline/wave_columns_impl.hpp"
