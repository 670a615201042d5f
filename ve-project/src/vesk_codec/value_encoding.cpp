/*
 * Converts model values into the strings, single values and flat value lists that the writers hand
 * to their insert calls. The functions keep no state and return no error. Two of them return views
 * into their argument instead of copies, so that argument has to outlive the use of the result.
 */
#include "value_encoding.hpp"

#include <variant>

#include "ve_core/json/number_format.hpp"
#include "ve_core/utf8.hpp"

namespace ve_project::vesk_codec::encode {

using vesk::VeskValue;
using vesk::VeskValueList;

std::string path_text(std::string_view path) { return ve_core::utf8::lossy(path); }

std::string mtime_text(__int128 ns) { return ve_core::json::format_i128(ns); }

std::string overrides_text(const ve_core::CaptionStyleOverrides& overrides) {
    auto text = ve_core::caption_overrides_to_json(overrides);
    return text.has_value() ? std::move(*text) : std::string("{}");
}

std::string_view language_text(const std::optional<std::string>& language) {
    return language.has_value() ? std::string_view(*language) : std::string_view();
}

std::optional<std::string_view> custom_filter(const ve_core::EffectType& type) {
    if (type.kind != ve_core::EffectType::Kind::Custom) return std::nullopt;
    return std::string_view(type.custom);
}

// Strings go through the named factory and other alternatives through a VeskValue constructor. The
// choice is made at compile time, so a new alternative needs a matching constructor or a branch of
// its own.
VeskValue param_value(const ve_core::EffectParamValue& value) {
    return std::visit(
        [](const auto& v) -> VeskValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return VeskValue::string(v);
            } else {
                return VeskValue(v);
            }
        },
        value);
}

// Range i lands at positions 2i and 2i + 1: the ranges 1 to 2.5 and 4 to 6 become 1, 2.5, 4, 6.
VeskValueList keep_range_values(const std::vector<ve_core::KeepRange>& ranges) {
    VeskValueList out;
    out.reserve(ranges.size() * 2);
    for (const auto& [start, end] : ranges) {
        out.emplace_back(start);
        out.emplace_back(end);
    }
    return out;
}

// Widening a float to double is exact, so narrowing it again gives back the same coordinate.
VeskValueList point_values(const ve_core::MaskPolygon& polygon) {
    VeskValueList out;
    out.reserve(polygon.size() * 2);
    for (const auto& [x, y] : polygon) {
        out.emplace_back(static_cast<double>(x));
        out.emplace_back(static_cast<double>(y));
    }
    return out;
}

VeskValueList peak_values(std::span<const float> peaks) {
    VeskValueList out;
    out.reserve(peaks.size());
    for (float p : peaks) out.emplace_back(static_cast<double>(p));
    return out;
}

VeskValueList string_values(std::span<const std::string> texts) {
    VeskValueList out;
    out.reserve(texts.size());
    for (const std::string& t : texts) out.push_back(VeskValue::string(t));
    return out;
}

}  // namespace ve_project::vesk_codec::encode
