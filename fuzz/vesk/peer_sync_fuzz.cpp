#include "entries/document/peer_sync_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vesk::fuzz::peer_sync_entry(data, size);
    return 0;
}
