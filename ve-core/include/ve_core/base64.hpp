#pragma once
// Standard base64 with "=" padding. Decoding is strict: canonical padding, no
// whitespace or line breaks, and the bits left over after the last byte must be
// zero, so one byte sequence has exactly one accepted text.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/expected.hpp"

namespace ve_core::base64 {

enum class Base64ErrorKind {
    InvalidCharacter,
    InvalidPadding,
    NonZeroTrailingBits,
};

struct Base64Error {
    Base64ErrorKind kind = Base64ErrorKind::InvalidCharacter;
    std::size_t offset = 0;  // of the offending character, for InvalidCharacter

    // "invalid character at offset 5", "invalid padding", "non-zero trailing bits".
    std::string text() const;
    friend bool operator==(const Base64Error&, const Base64Error&) = default;
};

std::size_t encoded_size(std::size_t byte_count) noexcept;

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);
// Appends the encoding to `out` (which a caller can size beforehand with encoded_size).
void encode_append(std::string& out, std::span<const std::uint8_t> bytes);

ve_core::expected<std::vector<std::uint8_t>, Base64Error> decode(std::string_view text);
// The same bytes held in a text, for bodies that share it (HttpRequest::bytes, form parts).
ve_core::expected<std::string, Base64Error> decode_to_string(std::string_view text);

}  // namespace ve_core::base64
