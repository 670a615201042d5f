/*
 * Hands libFuzzer's bytes unchanged to the shared block header entry point.
 */
#include "entries/history/history_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vesk::fuzz::block_header_entry(data, size);
    return 0;
}
