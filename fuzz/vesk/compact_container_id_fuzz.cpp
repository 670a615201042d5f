/*
 * Hands libFuzzer's bytes unchanged to the compact container id round trip.
 */
#include "entries/codec/codec_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vesk::fuzz::compact_container_id_entry(data, size);
    return 0;
}
