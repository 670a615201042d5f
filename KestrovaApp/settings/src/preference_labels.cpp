/*
 * Turns stored preference values into the short texts of the rows, with the numeric rate and scale
 * sharing one rounding helper.
 */
#include "settings/preference_labels.hpp"

#include <fmt/format.h>

#include <cmath>

namespace kestrova::settings {

// The format alone would round ties to even, so 2.5 would print 2; rounding first gives 3.
std::string roundedText(double value) {
    // std::round rounds halves away from zero; adding zero turns -0 into 0.
    return fmt::format("{:.0f}", std::round(value) + 0.0);
}

std::string resLabel(std::uint32_t width, std::uint32_t height) {
    return fmt::format("{}\u00D7{}", width, height);
}

std::string frameRateLabel(double frameRate) { return roundedText(frameRate) + " fps"; }

// A factor of 1.25 becomes 125 and reads "125%".
std::string uiScaleText(double uiScale) { return roundedText(uiScale * 100.0) + "%"; }

std::string videoModelLabel(std::string_view key) {
    if (key == "veo31") return "Veo 3.1";
    if (key == "veo3_fast") return "Veo 3 Fast";
    if (key == "veo3") return "Veo 3";
    return "Veo 3.1 Fast";
}

}  // namespace kestrova::settings
