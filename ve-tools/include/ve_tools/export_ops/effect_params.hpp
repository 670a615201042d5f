#pragma once
// Reading an effect's parameters by name for the export filters. Each reader
// gives none for a missing parameter, a value of another kind, or a number
// that is not finite; the filter then uses its default.
#include <cstdint>
#include <optional>
#include <string_view>

#include "ve_core/effect.hpp"

namespace ve_tools::export_ops {

// A float, or an integer converted to float.
std::optional<double> param_number(const ve_core::EffectParams& params, std::string_view name);
// Only a float.
std::optional<double> param_float(const ve_core::EffectParams& params, std::string_view name);
// An integer as is, or a float truncated toward zero (saturating).
std::optional<std::int64_t> param_integer(const ve_core::EffectParams& params, std::string_view name);
// A number truncated toward zero into 0 … 2^32 − 1 (negative gives 0).
std::optional<std::uint32_t> param_unsigned(const ve_core::EffectParams& params, std::string_view name);

}  // namespace ve_tools::export_ops
