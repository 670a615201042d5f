// Peer bytes into the edit-sync readers: a version-control message body and an
// edit payload. Nothing crashes, and a message read writes back to bytes that
// read as the same message.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ve_collab/edit_payload.hpp"
#include "ve_collab/vcs_message.hpp"
#include "ve_core/invariant.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    if (auto payload = ve_collab::read_edit_payload(input)) {
        VE_INVARIANT(payload->body.size() + 1 == size, "an edit payload lost bytes");
    }
    auto message = ve_collab::decode_vcs_message(input);
    if (!message.has_value()) return 0;
    const ve_collab::Bytes out = ve_collab::encode_vcs_message(*message);
    VE_INVARIANT(out.size() <= size, "a message grew on writing");
    auto again = ve_collab::decode_vcs_message(out);
    VE_INVARIANT(again.has_value() && *again == *message, "version-control message bytes do not round-trip");
    (void)ve_collab::vcs_message_name(*message);
    return 0;
}
