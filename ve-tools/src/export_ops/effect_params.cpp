/*
 * Looks up one effect parameter by name and converts it to the number type the caller wants. A
 * missing name, a stored value of another type, and NaN or infinity all give nullopt, so callers
 * can apply their own default. Out-of-range numbers are pulled to the nearest limit instead of
 * being refused.
 */
#include "ve_tools/export_ops/effect_params.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

namespace ve_tools::export_ops {

std::optional<double> param_number(const ve_core::EffectParams& params, std::string_view name) {
    const auto it = params.find(name);
    if (it == params.end()) return std::nullopt;
    if (const auto* d = std::get_if<double>(&it->second)) {
        return std::isfinite(*d) ? std::optional(*d) : std::nullopt;
    }
    if (const auto* i = std::get_if<std::int64_t>(&it->second)) return static_cast<double>(*i);
    return std::nullopt;
}

// Stricter than param_number: a value stored as an integer gives nullopt here.
std::optional<double> param_float(const ve_core::EffectParams& params, std::string_view name) {
    const auto it = params.find(name);
    if (it == params.end()) return std::nullopt;
    const auto* d = std::get_if<double>(&it->second);
    if (d == nullptr || !std::isfinite(*d)) return std::nullopt;
    return *d;
}

std::optional<std::int64_t> param_integer(const ve_core::EffectParams& params, std::string_view name) {
    const auto it = params.find(name);
    if (it == params.end()) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(&it->second)) return *i;
    if (const auto* d = std::get_if<double>(&it->second)) {
        if (!std::isfinite(*d)) return std::nullopt;
        // The cast is undefined outside the int64 range, so the clamp comes first: -2.7 becomes
        // -2, and 1e300 becomes 9200000000000000000.
        return static_cast<std::int64_t>(std::clamp(std::trunc(*d), -9.2e18, 9.2e18));
    }
    return std::nullopt;
}

std::optional<std::uint32_t> param_unsigned(const ve_core::EffectParams& params, std::string_view name) {
    const auto n = param_number(params, name);
    if (!n) return std::nullopt;
    // Zero and negative numbers give 0, fractions are cut: -3 gives 0, 7.9 gives 7.
    if (!(*n > 0)) return 0u;
    return *n >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(*n);
}

}  // namespace ve_tools::export_ops
