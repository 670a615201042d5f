#pragma once
// The checksum of block tables and export headers: xxHash32 seeded with "VESK" read
// as a little-endian 32-bit integer.
#include <cstdint>

#include "vesk/primitives/byte_span.hpp"

namespace vesk {

inline constexpr std::uint32_t kXxhashSeed = 0x4B534556;

std::uint32_t xxhash32(ByteSpan bytes) noexcept;

}  // namespace vesk
