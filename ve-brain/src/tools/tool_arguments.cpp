/*
 * Reads typed arguments out of a tool call's JSON and builds the small result pieces the media
 * tools share. The readers look a member up by name and give an empty optional both when it is
 * absent and when it has the wrong type, so callers cannot tell the two apart and answer both with
 * the text from missing. Views and pointers handed out here borrow from the arguments value, which
 * must outlive them.
 */
#include "ve_brain/tools/tool_arguments.hpp"

#include <limits>

#include <fmt/format.h>

#include "ve_core/base64.hpp"

namespace ve_brain {

namespace json = ve_core::json;

// Gives a null pointer when the name is not found; a member that is present but JSON null comes
// back as a non-null pointer, so callers who care must test both.
const json::Value* tool_argument(const json::Value& arguments, std::string_view name) {
    return arguments.find(name);
}

// An empty string counts as present and is returned as an empty view.
std::optional<std::string_view> text_argument(const json::Value& arguments, std::string_view name) {
    const json::Value* v = tool_argument(arguments, name);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string_view(v->as_string());
}

std::optional<bool> bool_argument(const json::Value& arguments, std::string_view name) {
    const json::Value* v = tool_argument(arguments, name);
    if (v == nullptr || !v->is_bool()) return std::nullopt;
    return v->as_bool();
}

std::optional<double> number_argument(const json::Value& arguments, std::string_view name) {
    const json::Value* v = tool_argument(arguments, name);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->as_number().to_f64();
}

// Negative and fractional numbers give no value, while large ones are clamped instead of wrapped:
// 5000000000 becomes 4294967295.
std::optional<std::uint32_t> saturating_u32_argument(const json::Value& arguments, std::string_view name) {
    const json::Value* v = tool_argument(arguments, name);
    if (v == nullptr || !v->is_number() || !v->as_number().is_u64()) return std::nullopt;
    constexpr std::uint64_t largest = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t n = v->as_number().u64();
    return static_cast<std::uint32_t>(n > largest ? largest : n);
}

// Keeps the low 32 bits instead of clamping: 4294967297 becomes 1, 2147483648 becomes -2147483648,
// and -1 stays -1.
std::optional<std::int32_t> low32_integer_argument(const json::Value& arguments, std::string_view name) {
    const json::Value* v = tool_argument(arguments, name);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    const json::Number& n = v->as_number();
    std::uint64_t bits = 0;
    if (n.is_u64()) {
        // Values beyond the signed 64-bit range are refused outright, not truncated like the
        // smaller ones.
        if (n.u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        bits = n.u64();
    } else if (n.is_i64()) {
        bits = static_cast<std::uint64_t>(n.i64());
    } else {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

std::string missing(std::string_view name) {
    constexpr std::string_view prefix = "Missing ";
    std::string text;
    text.reserve(prefix.size() + name.size());
    text.append(prefix).append(name);
    return text;
}

// The argument name appears in the error for a missing value, and the separate description in the
// error for bad base64.
ve_core::expected<std::vector<std::uint8_t>, std::string> decode_base64_argument(const json::Value& arguments,
                                                                                 std::string_view name,
                                                                                 std::string_view what) {
    const auto text = text_argument(arguments, name);
    if (!text) return ve_core::unexpected(missing(name));
    auto bytes = ve_core::base64::decode(*text);
    if (!bytes.has_value()) return ve_core::unexpected(fmt::format("Failed to decode {}: {}", what, bytes.error().text()));
    return std::move(*bytes);
}

// The "bytes" member holds the raw size, not the length of the base64 text: 3 bytes are reported
// as 3 although they encode to 4 characters.
json::Object media_result(std::string_view key, std::span<const std::uint8_t> bytes) {
    json::Object out;
    out.emplace(std::string(key), json::Value(ve_core::base64::encode(bytes)));
    out.emplace("bytes", json::Value(static_cast<std::uint64_t>(bytes.size())));
    return out;
}

// Same result for data that is held as text, such as an HTTP body.
json::Object media_result(std::string_view key, std::string_view bytes) {
    json::Object out;
    out.emplace(std::string(key), json::Value(ve_core::base64::encode(bytes)));
    out.emplace("bytes", json::Value(static_cast<std::uint64_t>(bytes.size())));
    return out;
}

// The key is the name of the result member that holds the data, so the hint points at it without
// repeating the payload.
std::string base64_next_action(std::string_view key, std::string_view media_type, std::string_view filename) {
    return fmt::format(
        "Call import_generated_media with content_base64={}, media_type='{}', filename='{}' to add this to the "
        "timeline",
        key, media_type, filename);
}

std::string url_next_action(std::string_view key, std::string_view media_type, std::string_view filename) {
    return fmt::format("Call import_generated_media with url={}, media_type='{}', filename='{}' to add to timeline", key,
                       media_type, filename);
}

}  // namespace ve_brain
