#include "render/stage/stage_geometry.hpp"

#include "render/frames/caption_picture.hpp"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

// The resolution Qt lays fonts out with: exported by Qt's GUI library, declared only in
// its private headers, which are not installed.
Q_DECL_IMPORT int qt_defaultDpiY();

namespace kestrova::render {

QRectF canvasRect(const QSizeF& area, double projectWidth, double projectHeight) {
    const double aw = std::isfinite(area.width()) ? area.width() - 2 * stageInset : 0;
    const double ah = std::isfinite(area.height()) ? area.height() - 2 * stageInset : 0;
    if (!(aw > 0) || !(ah > 0)) return {};
    double aspect = 16.0 / 9.0;
    if (projectHeight >= 1 && std::isfinite(projectWidth) && projectWidth > 0 && std::isfinite(projectHeight)) {
        aspect = projectWidth / projectHeight;
    }
    double w = aw;
    double h = aw / aspect;
    if (h > ah) {
        h = ah;
        w = ah * aspect;
    }
    return QRectF(stageInset + (aw - w) / 2, stageInset + (ah - h) / 2, w, h);
}

double captionPixelSize(double fontSize, double projectHeight, double shownHeight) {
    const double H = (std::isfinite(projectHeight) && projectHeight >= 1) ? projectHeight : 1080.0;
    if (!std::isfinite(shownHeight) || shownHeight <= 0) return 0;
    // The export's size on the project's frame, never below its floor of 8 pixels.
    const double exported = captionPixelSize(fontSize, static_cast<int>(std::lround(std::min(H, 1e9))));
    return exported * shownHeight / H;
}

double pointsForPixels(double pixels) {
    if (!std::isfinite(pixels) || pixels <= 0) return 0;
    return pixels * 72.0 / qt_defaultDpiY();
}

}  // namespace kestrova::render
