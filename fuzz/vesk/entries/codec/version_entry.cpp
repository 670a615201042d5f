/*
 * Round-trips the two version encodings, frontiers and version vectors, through decode, encode and
 * decode again. Values must match for both; only frontiers must also encode to the same bytes
 * twice.
 */
#include "entries/codec/codec_entries.hpp"

#include "vesk/history/version/frontiers.hpp"
#include "vesk/history/version/version_vector.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk::fuzz {

void frontiers_entry(const std::uint8_t* data, std::size_t size) {
    auto f = Frontiers::decode(ByteSpan(data, size));
    if (!f.has_value()) {
        // The whole error is compared, not just its kind, so changing the decoder's message breaks
        // this check.
        VESK_CHECK(f.error() == VeskError::decode_error("Decode Frontiers error"), "frontiers reader gave another error");
        return;
    }
    ByteVec bytes = f->encode();
    auto back = Frontiers::decode(bytes);
    VESK_CHECK(back.has_value() && *back == *f, "frontiers do not survive a round trip");
    VESK_CHECK(back->encode() == bytes, "frontiers bytes are not stable");
}

void version_vector_entry(const std::uint8_t* data, std::size_t size) {
    auto vv = VersionVector::decode(ByteSpan(data, size));
    if (!vv.has_value()) return;
    ByteVec bytes = vv->encode();
    auto back = VersionVector::decode(bytes);
    VESK_CHECK(back.has_value() && *back == *vv, "version vector does not survive a round trip");
    auto shared = SharedVersionVector::from(*vv);
    VESK_CHECK(shared.to_version_vector() == *vv, "shared version vector differs");
    auto diff = vv->diff(*back);
    // Both halves of the diff must be empty, which tests diff separately from the equality used
    // above.
    VESK_CHECK(diff.first.empty() && diff.second.empty(), "a vector differs from its copy");
}

}  // namespace vesk::fuzz
