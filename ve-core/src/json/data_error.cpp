/*
 * Builds the texts of errors about JSON that is well formed but does not fit what the caller
 * wants. Unexpected holds one found value and describe() words it by kind; the message functions
 * join that wording, or a length or name, with what was expected. They only format text: the
 * position is added elsewhere.
 */
#include "ve_core/json/data_error.hpp"

#include <cmath>

#include <fmt/format.h>

#include "ve_core/debug_string.hpp"
#include "ve_core/json/number_format.hpp"

namespace ve_core::json {

std::string Unexpected::describe() const {
    switch (kind_) {
        case Kind::Null: return "null";
        case Kind::Bool: return bool_ ? "boolean `true`" : "boolean `false`";
        case Kind::Unsigned: return fmt::format("integer `{}`", u64_);
        case Kind::Signed: return fmt::format("integer `{}`", i64_);
        case Kind::Float: {
            std::string out = "floating point `";
            if (std::isnan(f64_)) {
                out += "NaN";
            } else if (std::isinf(f64_)) {
                out += f64_ < 0 ? "-inf" : "inf";
            } else {
                // Written without an exponent, and with a fraction even for whole values, so 1e3
                // shows as `1000.0` and cannot be mistaken for an integer.
                append_float_plain(out, f64_);
            }
            out += '`';
            return out;
        }
        case Kind::String: return "string " + debug_quote(text_);
        case Kind::Sequence: return "sequence";
        case Kind::Map: return "map";
        case Kind::Unit: return "unit value";
        case Kind::UnitVariant: return "unit variant";
        case Kind::NewtypeVariant: return "newtype variant";
    }
    return {};
}

std::string invalid_type_message(const Unexpected& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found.describe(), expected);
}

std::string invalid_value_message(const Unexpected& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found.describe(), expected);
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

// The wording follows the number of names: one gives "expected `a`", two give "expected `a` or
// `b`", and three give "expected one of `a`, `b`, `c`". An empty list has its own phrase, so the
// sentence never ends in nothing.
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> variants) {
    std::string out = fmt::format("unknown variant `{}`, expected ", name);
    switch (variants.size()) {
        case 0: out += "there are no variants"; break;
        case 1: fmt::format_to(std::back_inserter(out), "`{}`", variants[0]); break;
        case 2: fmt::format_to(std::back_inserter(out), "`{}` or `{}`", variants[0], variants[1]); break;
        default:
            out += "one of ";
            for (std::size_t i = 0; i < variants.size(); ++i) {
                if (i > 0) out += ", ";
                fmt::format_to(std::back_inserter(out), "`{}`", variants[i]);
            }
    }
    return out;
}

std::string missing_field_message(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field_message(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

}  // namespace ve_core::json
