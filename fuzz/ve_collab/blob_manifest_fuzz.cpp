// A peer's manifest reply into the manifest reader: nothing crashes, no count the
// input cannot back is reserved, and every list read, media ids included, writes
// back to bytes that read as the same list.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ve_collab/manifest_entry.hpp"
#include "ve_core/invariant.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    auto entries = ve_collab::decode_manifest(input);
    if (!entries.has_value()) return 0;
    VE_INVARIANT(entries->size() <= size, "more entries than input bytes");
    const ve_collab::Bytes again = ve_collab::encode_manifest(*entries);
    auto back = ve_collab::decode_manifest(again);
    VE_INVARIANT(back.has_value() && *back == *entries, "manifest bytes do not round-trip");
    return 0;
}
