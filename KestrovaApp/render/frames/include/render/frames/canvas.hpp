#pragma once
#include <cmath>

namespace kestrova::render {

// The picture a composition draws: W x H canvas pixels, rendered at `scale` (at most
// 1) so a preview can draw at the size of its surface. Offsets, sizes, blur and
// captions all shrink with the scale; at 1 the output is the canvas itself.
struct Canvas {
    int width = 1920;
    int height = 1080;
    double scale = 1;

    // The size of the frame drawn: each side the canvas side times the scale, at least 1.
    int outputWidth() const { return side(width); }
    int outputHeight() const { return side(height); }
    double effectiveScale() const { return std::isfinite(scale) && scale > 0 && scale < 1 ? scale : 1.0; }

private:
    int side(int s) const {
        const long v = std::lround(static_cast<double>(s) * effectiveScale());
        return v < 1 ? 1 : static_cast<int>(v);
    }
};

}  // namespace kestrova::render
