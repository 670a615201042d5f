#include "vesk/history/kv/block_boundary.hpp"

#include <cstdint>

#include "vesk/history/codec/checksum.hpp"

namespace vesk {

bool ends_block(ByteSpan key, std::size_t value_len, std::size_t block_len, std::size_t block_size) noexcept {
    // Blocks hold at least 5/8 of a block, then each entry byte is a cut with chance
    // 1/(7/16 of a block): blocks average a little over the block size, as many as a
    // table filled to the block size has, and seldom reach the longest payload.
    const std::uint64_t least = block_size * 5 / 8;
    const std::uint64_t mean_tail = block_size * 7 / 16;
    if (block_len < least || mean_tail == 0) return false;
    // The key hash decides with chance entry bytes / mean tail; 64 bits keep it exact.
    const std::uint64_t hash = xxhash32(key);
    const std::uint64_t entry_len = key.size() + value_len;
    return hash * mean_tail < entry_len << 32;
}

}  // namespace vesk
