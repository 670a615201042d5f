#include "vesk/history/kv/block_boundary.hpp"

#include <cstdint>

#include "vesk/history/codec/checksum.hpp"

namespace vesk {

bool ends_block(ByteSpan key, std::size_t value_len, std::size_t block_len, std::size_t block_size) noexcept {
    const std::size_t half = block_size / 2;
    if (block_len < half || half == 0) return false;
    // Each entry byte is a cut with chance 1/half, so the key hash decides with chance
    // entry bytes / half; comparing in 64 bits keeps it exact for any size.
    const std::uint64_t hash = xxhash32(key);
    const std::uint64_t entry_len = key.size() + value_len;
    return hash * half < entry_len << 32;
}

}  // namespace vesk
