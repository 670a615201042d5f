/*
 * Hands each libFuzzer input to `movable_list_payload_entry`, which does the checking.
 */
#include "entries/states/movable_list_payload_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vesk::fuzz::movable_list_payload_entry(data, size);
    return 0;
}
