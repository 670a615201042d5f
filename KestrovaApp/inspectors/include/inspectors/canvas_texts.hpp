#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::inspectors {

// The ratio of a canvas in lowest terms: 1920 x 1080 -> "16:9"; 1000 x 0 -> "1:0".
std::string aspectLabel(std::int64_t width, std::int64_t height);

struct ResPreset {
    std::string_view label;
    std::int64_t width;
    std::int64_t height;
};

// The Resolution menu, in its order.
inline constexpr std::array<ResPreset, 6> resPresets{{
    {"3840 \u00D7 2160", 3840, 2160},
    {"2560 \u00D7 1440", 2560, 1440},
    {"1920 \u00D7 1080", 1920, 1080},
    {"1280 \u00D7 720", 1280, 720},
    {"1080 \u00D7 1920", 1080, 1920},
    {"1080 \u00D7 1080", 1080, 1080},
}};

// The Frame rate menu, in its order.
inline constexpr std::array<int, 4> frameRateChoices{24, 25, 30, 60};

// The rate cut toward zero, then " fps": 29.97 -> "29 fps"; not a number -> "—".
std::string rateText(double frameRate);

// "1920 × 1080".
std::string sizeText(std::int64_t width, std::int64_t height);

// "16:9  ·  30 fps".
std::string ratioAndRate(std::int64_t width, std::int64_t height, double frameRate);

}  // namespace kestrova::inspectors
