#include "ve_tools/narrow_finite.hpp"

#include <cmath>

#include "ve_tools/edit_guard.hpp"

namespace ve_tools {
namespace {

// Half a unit in the last place above the largest 32-bit float: from here
// on, rounding to 32 bits gives infinity.
constexpr double f32_overflow = 0x1.ffffffp127;

}  // namespace

ve_core::expected<float, ToolFailure> narrow_finite(std::string_view key, double value) {
    if (std::isfinite(value) && std::fabs(value) < f32_overflow) return static_cast<float>(value);
    // The same text as every other non-finite input.
    return ve_core::unexpected(require_finite(key, std::nan("")).error());
}

}  // namespace ve_tools
