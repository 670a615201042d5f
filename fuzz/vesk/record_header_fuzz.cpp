/*
 * Hands each libFuzzer input, unchanged, to the shared record-header check.
 */
#include "entries/states/states_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vesk::fuzz::record_header_entry(data, size);
    return 0;
}
