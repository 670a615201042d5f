#include "demos/web/ken_burns_rect.hpp"

#include <algorithm>

namespace kestrova::demos {

QRectF kenBurnsRect(double frameWidth, double frameHeight, double width, double height, double t, double z, bool fill) {
    if (width <= 0 || height <= 0) return {};
    const double sx = frameWidth / width, sy = frameHeight / height;
    const double base = fill ? std::max(sx, sy) : std::min(sx, sy);
    const double scale = base * (1.0 + (z - 1.0) * t);
    const double dw = width * scale, dh = height * scale;
    const double x = (frameWidth - dw) / 2.0;
    // Measured up from the frame's bottom edge, then turned to a top-left origin.
    const double fromBottom = fill ? (frameHeight - dh) + 0.15 * t * (dh - frameHeight) : (frameHeight - dh) / 2.0;
    return QRectF(x, frameHeight - fromBottom - dh, dw, dh);
}

}  // namespace kestrova::demos
