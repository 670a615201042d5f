#pragma once
// Entry point of the movable-list payload decoder fuzz target; it also runs as a seeded
// mutation test in the states layer's test executable. A broken property throws.
#include <cstddef>
#include <cstdint>

namespace vesk::fuzz {

// A movable-list payload: the value part, then the state part. Whatever is accepted
// must write back to bytes that read to the same items and write identically.
void movable_list_payload_entry(const std::uint8_t* data, std::size_t size);

}  // namespace vesk::fuzz
