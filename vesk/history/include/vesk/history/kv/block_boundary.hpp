#pragma once
// Where a sorted table's blocks end. The grouping of entries into blocks is a function
// of the entries alone, so two stores holding the same entries write the same table
// whatever their save histories, while a save still re-encodes only the blocks near
// its edits: once a block holds 5/8 of a block, it ends after an entry whose key
// hash falls under a threshold that grows with the entry's size; it also ends
// before an entry that would take it past twice the block size, and around a value
// longer than the block size (a large-value block). Blocks then average about the
// block size.
#include <cstddef>

#include "vesk/primitives/byte_span.hpp"

namespace vesk {

// The longest payload of a normal block for a table of `block_size` (its entry offsets
// are 16-bit).
constexpr std::size_t max_block_len(std::size_t block_size) noexcept {
    return 2 * block_size < 65'535 ? 2 * block_size : 65'535;
}

// Whether a normal block whose payload is `block_len` bytes after taking the entry of
// `key` and `value_len` value bytes ends there.
bool ends_block(ByteSpan key, std::size_t value_len, std::size_t block_len, std::size_t block_size) noexcept;

}  // namespace vesk
