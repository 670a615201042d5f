#pragma once
// The engine's byte vocabulary: owned bytes and read-only views of bytes. A reader
// takes a `ByteSpan&` cursor and advances it past what it consumed.
#include <cstdint>
#include <span>
#include <vector>

namespace vesk {

using ByteVec = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

}  // namespace vesk
