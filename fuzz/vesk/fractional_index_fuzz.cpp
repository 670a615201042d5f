/*
 * Hands each libFuzzer input to `fractional_index_entry`, which does the checking.
 */
#include "entries/decoder_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vesk::fuzz::fractional_index_entry(data, size);
    return 0;
}
