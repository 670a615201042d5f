#pragma once
// Entry points of the engine's decoder fuzz targets. Each feeds arbitrary bytes to a
// decoder and checks what it accepts round-trips; a broken property throws. The same
// functions run as seeded mutation tests in the layer's test executable.
#include <cstddef>
#include <cstdint>

namespace vesk::fuzz {

void container_id_entry(const std::uint8_t* data, std::size_t size);
void sleb128_entry(const std::uint8_t* data, std::size_t size);
void fractional_index_entry(const std::uint8_t* data, std::size_t size);

}  // namespace vesk::fuzz
