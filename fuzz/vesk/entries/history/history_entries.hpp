#pragma once
// Entry points of the history layer's decoder fuzz targets; each also runs as a seeded
// mutation test in the history layer's test executable. A broken property throws.
#include <cstddef>
#include <cstdint>

namespace vesk::fuzz {

// The input as an encoded block: its header read alone (and, when the record does not
// parse, the whole input read as a header).
void block_header_entry(const std::uint8_t* data, std::size_t size);
// The input decoded as a change block into a fresh arena (a decoded block must encode
// and decode again), then imported as the only block of a stored history.
void change_block_entry(const std::uint8_t* data, std::size_t size);

}  // namespace vesk::fuzz
