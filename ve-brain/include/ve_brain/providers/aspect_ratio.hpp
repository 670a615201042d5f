#pragma once
// The frame shape of Workers AI image and video generation.
#include <optional>
#include <string_view>

namespace ve_brain::providers {

enum class AspectRatio { Ratio16x9, Ratio9x16, Ratio1x1, Ratio4x3, Ratio3x4, Ratio21x9 };

// "16:9", "9:16", "1:1", "4:3", "3:4", "21:9"; none for an absent ratio or a value
// outside the list, and the request then leaves the field out.
std::optional<std::string_view> aspect_ratio_text(std::optional<AspectRatio> ratio) noexcept;

}  // namespace ve_brain::providers
