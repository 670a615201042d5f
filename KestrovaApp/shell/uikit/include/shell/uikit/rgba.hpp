#pragma once

namespace kestrova::shell::uikit {

// A colour as four fractions of 1 in sRGB, opacity last. Components are not
// clamped here: writers decide what to do with values outside 0…1.
struct Rgba {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;

    friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

}  // namespace kestrova::shell::uikit
