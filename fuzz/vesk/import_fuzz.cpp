/*
 * Hands each libFuzzer input unchanged to `import_entry` and returns 0.
 */
#include "entries/document/document_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vesk::fuzz::import_entry(data, size);
    return 0;
}
