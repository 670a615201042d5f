#pragma once
// The engine's byte vocabulary: owned bytes and read-only views of bytes. A reader
// takes a `ByteSpan&` cursor and advances it past what it consumed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesk {

using ByteVec = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// Room for `n` more bytes. Encoders write many short fields into fresh vectors: one
// first block of 32 bytes saves the allocations of growing through 1, 2, 4, 8 and 16.
inline void reserve_more(ByteVec& out, std::size_t n) {
    if (out.capacity() - out.size() >= n) return;
    out.reserve(std::max({out.size() + n, 2 * out.capacity(), std::size_t{32}}));
}

}  // namespace vesk
