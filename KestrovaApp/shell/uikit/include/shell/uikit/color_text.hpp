#pragma once
// Colour text: "#RRGGBB" or "#RRGGBBAA" (opacity last). These are the only
// conversions between such text and a colour anywhere in the application.
#include "shell/uikit/rgba.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::shell::uikit {

// Spaces and tabs around the text are ignored, one leading "#" is optional, and
// either letter case is read. Anything else (line breaks, a second "#", a count
// of digits other than six or eight, a minus sign) gives no colour.
std::optional<Rgba> parseColorText(std::string_view text);

// Always "#" and upper-case digits: six, or eight when `opacity` is set.
// Components are clamped to 0…1; a colour with a non-finite component has no
// sRGB form and is written as black.
std::string hexString(const Rgba& colour, bool opacity);

}  // namespace kestrova::shell::uikit
