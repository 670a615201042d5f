#pragma once
// The checksum of block tables and export headers: xxHash32 seeded with "VESK" read
// as a little-endian 32-bit integer. MD5 only verifies blobs of the two retired
// encodings before they are refused.
#include <array>
#include <cstdint>

#include "vesk/primitives/byte_span.hpp"

namespace vesk {

inline constexpr std::uint32_t kXxhashSeed = 0x4B534556;

std::uint32_t xxhash32(ByteSpan bytes) noexcept;
std::array<std::uint8_t, 16> md5(ByteSpan bytes);

}  // namespace vesk
