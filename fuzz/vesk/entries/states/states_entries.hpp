#pragma once
// Fuzz entry points of the container record readers: the record header, and the list
// and map payloads (value part, then state part). Whatever a reader accepts must
// write back to bytes that read again to the same state and write identically.
#include <cstddef>
#include <cstdint>

namespace vesk::fuzz {

void list_payload_entry(const std::uint8_t* data, std::size_t size);
void map_payload_entry(const std::uint8_t* data, std::size_t size);
void record_header_entry(const std::uint8_t* data, std::size_t size);
void tree_payload_entry(const std::uint8_t* data, std::size_t size);

}  // namespace vesk::fuzz
