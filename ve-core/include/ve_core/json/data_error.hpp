#pragma once
// The message templates of data errors: well-formed JSON that does not fit the
// field it is read into. Readers add the position.
#include <span>
#include <string>
#include <string_view>

#include "ve_core/json/unexpected.hpp"

namespace ve_core::json {

// "invalid type: {found}, expected {expected}"
std::string invalid_type_message(const Unexpected& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value_message(const Unexpected& found, std::string_view expected);
// "invalid length {length}, expected {expected}"
std::string invalid_length_message(std::size_t length, std::string_view expected);
// "unknown variant `{name}`, expected {one of the variants}"
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> variants);
// "missing field `{key}`"
std::string missing_field_message(std::string_view key);
// "duplicate field `{key}`"
std::string duplicate_field_message(std::string_view key);

}  // namespace ve_core::json
