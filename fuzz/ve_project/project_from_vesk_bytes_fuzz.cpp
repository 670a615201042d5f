// Arbitrary bytes as a project document from a file or a peer: the engine refuses
// them, or the reader fails with a text, or a project comes back; nothing throws.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ve_project/vesk_codec/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto project = ve_project::project_from_vesk_bytes(std::span<const std::uint8_t>(data, size));
    (void)project;
    return 0;
}
