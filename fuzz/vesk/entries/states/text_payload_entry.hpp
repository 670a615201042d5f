#pragma once
// Entry point of the text payload decoder fuzz target; it also runs as a
// seeded mutation test in the states layer's test executable. A broken property throws.
#include <cstddef>
#include <cstdint>

namespace vesk::fuzz {

// A text payload: its text field (length and bytes) and the fields after it.
void text_payload_entry(const std::uint8_t* data, std::size_t size);

}  // namespace vesk::fuzz
