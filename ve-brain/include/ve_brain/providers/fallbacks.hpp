#pragma once
// What a provider client does when a reply lacks a value: fail with one fixed text
// or take one default. Every client uses these, so the texts exist once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/expected.hpp"

namespace ve_brain::providers::fallback {

inline constexpr std::string_view no_operation_name = "No operation name returned";
inline constexpr std::string_view no_operation_name_in_response = "No operation name in response";
inline constexpr std::string_view no_audio_bytes = "No audio bytes";
inline constexpr std::string_view default_audio_mime = "audio/wav";
inline constexpr std::string_view no_image_bytes = "No image bytes";
inline constexpr std::string_view default_image_mime = "image/png";
inline constexpr std::string_view no_outputs = "No outputs in response";
inline constexpr std::string_view no_audio_data = "No audio data in response";
inline constexpr std::string_view unknown_error = "Unknown error";
inline constexpr std::string_view default_finish_reason = "stop";

// The value, or the fixed text as the error.
template <class T>
ve_core::expected<T, std::string> required(std::optional<T> value, std::string_view missing) {
    if (!value) return ve_core::unexpected(std::string(missing));
    return std::move(*value);
}

// Strict base64 decodes whose failure is worded for the media they carry:
// "Failed to decode video: {}", "Failed to decode mask: {}",
// "Failed to decode audio: {}", "Failed to decode: {}".
using Bytes = std::vector<std::uint8_t>;
ve_core::expected<Bytes, std::string> decode_video(std::string_view base64);
ve_core::expected<Bytes, std::string> decode_mask(std::string_view base64);
ve_core::expected<Bytes, std::string> decode_audio(std::string_view base64);
ve_core::expected<Bytes, std::string> decode_inline(std::string_view base64);

}  // namespace ve_brain::providers::fallback
