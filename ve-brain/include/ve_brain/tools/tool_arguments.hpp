#pragma once
// How the executor's tools read the model's arguments and shape their results.
// An argument is a member of the arguments object; a member of the wrong JSON
// type counts as absent, and arguments that are not an object make every
// argument absent. Readers never fail: the branch decides what absence means.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/expected.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain {

// The member, or nullptr.
const ve_core::json::Value* tool_argument(const ve_core::json::Value& arguments, std::string_view name);

// Only a JSON string.
std::optional<std::string_view> text_argument(const ve_core::json::Value& arguments, std::string_view name);
// Only a JSON boolean.
std::optional<bool> bool_argument(const ve_core::json::Value& arguments, std::string_view name);
// Any JSON number, whole or fractional.
std::optional<double> number_argument(const ve_core::json::Value& arguments, std::string_view name);
// Only a non-negative JSON integer; one above the 32-bit range counts as its
// largest value, so a huge request never wraps round to a small one.
std::optional<std::uint32_t> saturating_u32_argument(const ve_core::json::Value& arguments, std::string_view name);

// Only a JSON integer within the signed 64-bit range (6.0, 1e1 and "6" are not
// integers), reduced to its low 32 bits: 4294967302 reads as 6.
std::optional<std::int32_t> low32_integer_argument(const ve_core::json::Value& arguments, std::string_view name);

// "Missing <name>".
std::string missing(std::string_view name);

// The bytes of a base64 argument (standard alphabet, "=" padding, strict).
// Absent: "Missing <name>"; undecodable: "Failed to decode <what>: <decoder text>".
ve_core::expected<std::vector<std::uint8_t>, std::string> decode_base64_argument(
    const ve_core::json::Value& arguments, std::string_view name, std::string_view what);

// {<key>: the bytes as base64, "bytes": their count}; the branch adds the rest.
ve_core::json::Object media_result(std::string_view key, std::span<const std::uint8_t> bytes);
ve_core::json::Object media_result(std::string_view key, std::string_view bytes);

// The hint that tells the model how to bring generated media onto the timeline:
// for data inline in the result, and for media at an address.
std::string base64_next_action(std::string_view key, std::string_view media_type, std::string_view filename);
std::string url_next_action(std::string_view key, std::string_view media_type, std::string_view filename);

}  // namespace ve_brain
