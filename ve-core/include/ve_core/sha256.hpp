#pragma once
// SHA-256 of a byte string, for names and checks that outside tools must be able
// to reproduce (cache file names, downloaded archives).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ve_core {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace ve_core
