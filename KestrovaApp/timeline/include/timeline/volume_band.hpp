#pragma once
// The numbers of an audio clip's volume band, in the body's own coordinates
// (origin at its top-left corner, w by h points): the level line under the label
// strip, the fade ramps, the level label and the strip that takes level drags.
#include <QRectF>
#include <QPointF>
#include <QString>

namespace kestrova::timeline {

inline constexpr double labelStripHeight = 14;
inline constexpr double minVolumeDb = -60;
inline constexpr double maxVolumeDb = 6;
inline constexpr double volumeRangeDb = 66;
inline constexpr double longestFadeShare = 0.48;
inline constexpr double grabStripHeight = 22;

// Height of the lane the level moves in: the body below the label strip, at least 1.
double laneHeight(double bodyHeight);
// y of the level line: +6 dB at the top of the lane, -60 dB at the bottom of the body.
double lineY(double bodyHeight, double volumeDb);

struct FadeWidths {
    double in = 0;
    double out = 0;
};
// Each fade drawn at most 48 % of the body's width.
FadeWidths fadeWidths(double bodyWidth, double fadeIn, double fadeOut, double pxPerSec);

// The level a band drag gives: the recorded level moved 66 dB per lane height,
// held within -60 ... +6 dB. `dy` is the drag's downward translation.
double levelFromDrag(double baseDb, double dy, double bodyHeight);

// "-6.0 dB".
QString volumeLabelText(double volumeDb);
// Top-left corner of the label: 15 points above the line, kept inside the body.
QPointF volumeLabelPlace(double fadeInWidth, double lineY, double bodyHeight);
// The invisible strip over the flat part of the line that takes level drags.
QRectF grabStrip(double bodyWidth, FadeWidths fades, double lineY);

// A fade's length in seconds after a drag of `dx` points: edge 0 is the fade in
// (dragging right lengthens it), any other the fade out (dragging left lengthens
// it); at least 0, at most 48 % of the body's width.
double fadeFromDrag(int edge, double baseSeconds, double dx, double bodyWidth, double pxPerSec);

}  // namespace kestrova::timeline
