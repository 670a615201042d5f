#include "inspectors/canvas_texts.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace kestrova::inspectors {

std::string aspectLabel(std::int64_t width, std::int64_t height) {
    // Euclid on signed values; C++'s % keeps the dividend's sign, as wanted. The one
    // division that overflows (minimum by -1) has remainder 0 and is never done.
    std::int64_t a = width;
    std::int64_t b = height;
    while (b != 0) {
        const std::int64_t r = (b == -1) ? 0 : a % b;
        a = b;
        b = r;
    }
    const std::int64_t divisor = a > 1 ? a : 1;
    return fmt::format("{}:{}", width / divisor, height / divisor);
}

std::string rateText(double frameRate) {
    if (!std::isfinite(frameRate)) return "\u2014";
    constexpr double top = 9223372036854775808.0;
    std::int64_t whole = 0;
    if (frameRate >= top) whole = std::numeric_limits<std::int64_t>::max();
    else if (frameRate < -top) whole = std::numeric_limits<std::int64_t>::min();
    else whole = static_cast<std::int64_t>(std::trunc(frameRate));
    return fmt::format("{} fps", whole);
}

std::string sizeText(std::int64_t width, std::int64_t height) {
    return fmt::format("{} \u00D7 {}", width, height);
}

std::string ratioAndRate(std::int64_t width, std::int64_t height, double frameRate) {
    return aspectLabel(width, height) + "  \u00B7  " + rateText(frameRate);
}

}  // namespace kestrova::inspectors
