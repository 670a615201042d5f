/*
 * Passes each libFuzzer input straight to the tree-payload check, which must not modify the bytes.
 */
#include "entries/states/states_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vesk::fuzz::tree_payload_entry(data, size);
    return 0;
}
