/*
 * Converts volume and fades between their own units and places inside a clip body, in both
 * directions. Drags are applied to the base value, not to the last result.
 */
#include "timeline/volume_band.hpp"

#include <algorithm>

namespace kestrova::timeline {

double laneHeight(double bodyHeight) { return std::max(bodyHeight - labelStripHeight, 1.0); }

double lineY(double bodyHeight, double volumeDb) {
    // maxVolumeDb sits right under the label strip, and y grows as the volume falls.
    return labelStripHeight + (maxVolumeDb - volumeDb) / volumeRangeDb * laneHeight(bodyHeight);
}

FadeWidths fadeWidths(double bodyWidth, double fadeIn, double fadeOut, double pxPerSec) {
    const double most = longestFadeShare * bodyWidth;
    return {std::min(most, fadeIn * pxPerSec), std::min(most, fadeOut * pxPerSec)};
}

// Undoes the scale of lineY: a drag down by the full lane height lowers the level by
// volumeRangeDb.
double levelFromDrag(double baseDb, double dy, double bodyHeight) {
    return std::min(std::max(baseDb - volumeRangeDb * dy / laneHeight(bodyHeight), minVolumeDb), maxVolumeDb);
}

QString volumeLabelText(double volumeDb) { return QString::asprintf("%.1f dB", volumeDb); }

QPointF volumeLabelPlace(double fadeInWidth, double y, double bodyHeight) {
    // In a body under 30 high the two limits cross, and the bottom one wins.
    return {std::max(fadeInWidth + 4, 4.0), std::min(bodyHeight - 15, std::max(y - 15, 15.0))};
}

QRectF grabStrip(double bodyWidth, FadeWidths fades, double y) {
    return {fades.in, std::max(y - grabStripHeight / 2, 0.0), std::max(bodyWidth - fades.in - fades.out, 1.0),
            grabStripHeight};
}

double fadeFromDrag(int edge, double baseSeconds, double dx, double bodyWidth, double pxPerSec) {
    const double p = baseSeconds * pxPerSec;
    const double most = longestFadeShare * bodyWidth;
    // Dragging right lengthens the fade at edge 0 and shortens the other.
    const double moved = edge == 0 ? p + dx : p - dx;
    return std::min(most, std::max(moved, 0.0)) / pxPerSec;
}

}  // namespace kestrova::timeline
