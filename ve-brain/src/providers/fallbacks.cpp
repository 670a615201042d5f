/*
 * Decodes base64 media and puts a prefix on the error that tells which kind of data was bad. The
 * public functions differ only in that prefix and share decode_as.
 */
#include "ve_brain/providers/fallbacks.hpp"

#include <fmt/format.h>

#include "ve_core/base64.hpp"

namespace ve_brain::providers::fallback {
namespace {
// what is joined to the decoder's message with nothing between, so it must bring its own colon and
// space.
ve_core::expected<Bytes, std::string> decode_as(std::string_view base64, std::string_view what) {
    auto bytes = ve_core::base64::decode(base64);
    if (!bytes) return ve_core::unexpected(fmt::format("{}{}", what, bytes.error().text()));
    return std::move(*bytes);
}
}  // namespace

ve_core::expected<Bytes, std::string> decode_video(std::string_view base64) {
    return decode_as(base64, "Failed to decode video: ");
}
ve_core::expected<Bytes, std::string> decode_mask(std::string_view base64) {
    return decode_as(base64, "Failed to decode mask: ");
}
ve_core::expected<Bytes, std::string> decode_audio(std::string_view base64) {
    return decode_as(base64, "Failed to decode audio: ");
}
ve_core::expected<Bytes, std::string> decode_inline(std::string_view base64) {
    return decode_as(base64, "Failed to decode: ");
}

}  // namespace ve_brain::providers::fallback
