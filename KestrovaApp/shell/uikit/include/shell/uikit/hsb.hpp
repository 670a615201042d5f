#pragma once
// Hue, saturation and brightness, the picker's own model of a colour.
#include "shell/uikit/rgba.hpp"

namespace kestrova::shell::uikit {

// All four are fractions of 1; `hue` is a fraction of the full circle.
struct Hsb {
    double hue = 0;
    double saturation = 1;
    double brightness = 1;
    double opacity = 1;
};

Rgba hsbToRgb(const Hsb& hsb);
Hsb rgbToHsb(const Rgba& colour);

}  // namespace kestrova::shell::uikit
