#pragma once
// A number from a tool record stored in a 32-bit field of the model: it must
// be finite as stored, so a value beyond the 32-bit range is refused like NaN
// (and never converted, which would be undefined).
#include <string_view>

#include "ve_core/expected.hpp"
#include "ve_tools/operation.hpp"

namespace ve_tools {

// The value narrowed to 32 bits, or "Invalid {key}: not a finite number".
ve_core::expected<float, ToolFailure> narrow_finite(std::string_view key, double value);

}  // namespace ve_tools
