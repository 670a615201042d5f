/*
 * Forwards libFuzzer's bytes and length, possibly zero, to the text-payload check.
 */
#include "entries/states/text_payload_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vesk::fuzz::text_payload_entry(data, size);
    return 0;
}
