// Arbitrary bytes as a project document from a file or a peer: the engine refuses
// them, or the reader fails with a text, or a project comes back; nothing throws.
#include <cstddef>
#include <cstdint>

#include "entries/project_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ve_project::fuzz::project_from_vesk_bytes_entry(data, size);
    return 0;
}
