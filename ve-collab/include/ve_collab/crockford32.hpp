#pragma once
// Crockford's Base32: five bits per character, most significant bits first,
// upper-case, no padding and no check symbol.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ve_collab::crockford32 {

inline constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// ceil(8n / 5) characters; the unused low bits of the last one are zero.
std::string encode(std::span<const std::uint8_t> bytes);

// Upper-case alphabet characters and the aliases I and L (1) and O (0); any other
// character makes the text invalid. m characters give floor(5m / 8) bytes and the
// bits left over are dropped, whatever their value.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace ve_collab::crockford32
