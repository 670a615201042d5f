#pragma once
// The arithmetic of filmstrips: the keys frames are stored and requested under,
// the request times of a span, and which tiles of a clip are drawn with which frame.
#include "timeline/wave_columns.hpp"

#include <QString>

#include <array>
#include <vector>

namespace kestrova::timeline {

// "<path>|<half-second index>|<height>": a frame stands for the half second of
// source time nearest to it.
QString frameKey(const QString& path, double t, int h);
// "<path>|<height>|<whole seconds of start>|<whole seconds of span>".
QString requestKey(const QString& path, int h, double start, double span);

// The coarse pass: the whole span at max(1, span / 80) s steps.
std::vector<double> coarseTimes(double start, double span);
// The fine pass: max(1, span / 1500) s steps below 10 s of span, else max(2, span / 1500).
std::vector<double> fineTimes(double start, double span);

// Tiles keep the frame's aspect, at least 24 points wide.
double tileWidth(double aspect, double height);

struct TileRange {
    long long first = 0;
    long long last = -1;  // inclusive
};
TileRange visibleTiles(VisiblePart part, double tile);

// Source time at tile i's centre; a reversed clip's tiles read their times mirrored,
// so each shows what the clip plays at that point.
double tileSourceTime(long long i, double tile, double sourceIn, double span, double clipWidth, bool reverse);

// Offsets tried, in order, when a tile's own half second has no frame: 0, then
// earlier before later at each half second up to 6 s.
const std::array<double, 25>& neighbourOffsets();

}  // namespace kestrova::timeline
