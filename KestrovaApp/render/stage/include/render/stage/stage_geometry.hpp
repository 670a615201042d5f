#pragma once
// Where the preview's canvas lies in the stage, and how big its captions are drawn.
#include <QRectF>

namespace kestrova::render {

// The canvas group keeps this far from every edge of the stage.
inline constexpr double stageInset = 28;

// The largest rectangle of the project's shape (16:9 when its height is below 1)
// that fits `area` less the insets, centred in it; empty when nothing fits.
QRectF canvasRect(const QSizeF& area, double projectWidth, double projectHeight);

// The point size of a caption on a canvas shown `shownHeight` points high, so the
// preview shows captions in the proportion the export draws them: the export's
// pixel size on a project `projectHeight` pixels high, scaled to the shown height.
// A project height below 1 reads as 1080.
double captionPixelSize(double fontSize, double projectHeight, double shownHeight);

// The font point size that text items draw `pixels` pixels high, at the resolution
// fonts are laid out with (the primary screen's logical one, 96 without a screen).
double pointsForPixels(double pixels);

}  // namespace kestrova::render
