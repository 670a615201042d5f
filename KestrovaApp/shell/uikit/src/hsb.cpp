/*
 * Converts between RGB and hue, saturation and brightness, with hue as a fraction of a turn.
 * Opacity passes through both ways unchanged.
 */
#include "shell/uikit/hsb.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::shell::uikit {

Rgba hsbToRgb(const Hsb& hsb) {
    double h = hsb.hue - std::floor(hsb.hue);  // a full turn is the same hue as none
    // An infinite hue minus its floor is NaN, which must not reach the integer cast below.
    if (!std::isfinite(h)) h = 0;
    double s = std::clamp(hsb.saturation, 0.0, 1.0);
    double v = std::clamp(hsb.brightness, 0.0, 1.0);
    double sector = h * 6.0;
    // A tiny negative hue can round to exactly 1 above, giving sector 6; the remainder brings it
    // back to 0.
    int i = static_cast<int>(std::floor(sector)) % 6;
    double f = sector - std::floor(sector);
    double p = v * (1 - s);
    double q = v * (1 - s * f);
    double t = v * (1 - s * (1 - f));
    switch (i) {
        case 0: return {v, t, p, hsb.opacity};
        case 1: return {q, v, p, hsb.opacity};
        case 2: return {p, v, t, hsb.opacity};
        case 3: return {p, q, v, hsb.opacity};
        case 4: return {t, p, v, hsb.opacity};
        default: return {v, p, q, hsb.opacity};
    }
}

Hsb rgbToHsb(const Rgba& colour) {
    double r = colour.red, g = colour.green, b = colour.blue;
    double max = std::max({r, g, b});
    double min = std::min({r, g, b});
    double delta = max - min;
    Hsb out{0, 0, max, colour.opacity};
    out.saturation = max > 0 ? delta / max : 0;
    // Greys have no hue and keep 0, which also avoids dividing by zero.
    if (delta > 0) {
        double h;
        if (max == r) {
            h = (g - b) / delta;
        } else if (max == g) {
            h = 2 + (b - r) / delta;
        } else {
            h = 4 + (r - g) / delta;
        }
        h /= 6.0;
        // Reds leaning to blue come out negative: (1, 0, 0.5) gives -0.5 / 6, about -0.083, stored
        // as 0.917.
        if (h < 0) h += 1;
        out.hue = h;
    }
    return out;
}

}  // namespace kestrova::shell::uikit
