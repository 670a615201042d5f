#pragma once
// The texts the preference rows show for stored values.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::settings {

// "1920×1080": the two numbers joined by a multiplication sign, no spaces.
std::string resLabel(std::uint32_t width, std::uint32_t height);
// The rate rounded to a whole number (halves away from zero), then " fps".
std::string frameRateLabel(double frameRate);
// The factor as a whole percentage (halves away from zero), then "%".
std::string uiScaleText(double uiScale);
// The menu label of a video model key; any unknown key reads as the default model.
std::string videoModelLabel(std::string_view key);

// `value` rounded half away from zero and printed without a fraction or a
// negative zero, never through an integer type, so every finite value has a text.
std::string roundedText(double value);

}  // namespace kestrova::settings
