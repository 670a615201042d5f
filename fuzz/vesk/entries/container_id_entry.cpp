/*
 * Decodes a container id from arbitrary bytes, formats it as text, and checks that its encoding
 * reads back equal and stays byte-stable. Refusals must be of the DecodeError kind. Encodings are
 * compared with each other, never with the input.
 */
#include "entries/decoder_entries.hpp"

#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk::fuzz {

void container_id_entry(const std::uint8_t* data, std::size_t size) {
    ByteSpan input(data, size);
    auto id = container_id_from_bytes(input);
    if (!id.has_value()) {
        VESK_CHECK(id.error().kind() == VeskError::Kind::DecodeError, "container id decoder gave another kind");
        return;
    }
    (void)to_string(*id);
    (void)debug_string(*id);
    ByteVec again = container_id_to_bytes(*id);
    auto back = container_id_from_bytes(again);
    VESK_CHECK(back.has_value() && *back == *id, "container id does not survive a round trip");
    VESK_CHECK(container_id_to_bytes(*back) == again, "container id bytes are not stable");
}

}  // namespace vesk::fuzz
