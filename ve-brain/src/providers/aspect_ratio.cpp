/*
 * Gives the text form of an aspect ratio, or nothing when no ratio is set or the value is none of
 * the listed ones, as a cast integer could be.
 */
#include "ve_brain/providers/aspect_ratio.hpp"

namespace ve_brain::providers {

std::optional<std::string_view> aspect_ratio_text(std::optional<AspectRatio> ratio) noexcept {
    if (!ratio) return std::nullopt;
    switch (*ratio) {
    case AspectRatio::Ratio16x9: return "16:9";
    case AspectRatio::Ratio9x16: return "9:16";
    case AspectRatio::Ratio1x1: return "1:1";
    case AspectRatio::Ratio4x3: return "4:3";
    case AspectRatio::Ratio3x4: return "3:4";
    case AspectRatio::Ratio21x9: return "21:9";
    }
    return std::nullopt;
}

}  // namespace ve_brain::providers
