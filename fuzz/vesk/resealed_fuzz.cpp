/*
 * Runs the resealed-document check once per libFuzzer input, keeping no state between runs.
 */
#include "entries/document/resealed_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vesk::fuzz::resealed_entry(data, size);
    // Zero lets libFuzzer add the input to its corpus; -1 would keep it out.
    return 0;
}
