/*
 * Checks the compact value and container id readers by writing back what they accept and reading
 * it again. The input's own bytes are never compared with the written ones, so a looser spelling
 * in the input is no failure.
 */
#include "entries/codec/codec_entries.hpp"

#include "vesk/history/codec/compact.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk::fuzz {

void compact_value_entry(const std::uint8_t* data, std::size_t size) {
    compact::Reader r(ByteSpan(data, size));
    auto v = compact::read_value(r);
    if (!v.has_value()) {
        VESK_CHECK(v.error().kind() == VeskError::Kind::DecodeError ||
                       v.error().kind() == VeskError::Kind::DecodeDataCorruptionError,
                   "compact value reader gave another kind");
        return;
    }
    ByteVec once;
    compact::write_value(once, *v);
    compact::Reader again(once);
    auto back = compact::read_value(again);
    VESK_CHECK(back.has_value(), "a written compact value does not read back");
    ByteVec twice;
    compact::write_value(twice, *back);
    // Stability is judged on the two written forms, so a value that changed on reading back shows
    // up here as differing bytes, without comparing the values themselves.
    VESK_CHECK(once == twice, "compact value bytes are not stable");
}

void compact_container_id_entry(const std::uint8_t* data, std::size_t size) {
    compact::Reader r(ByteSpan(data, size));
    auto id = compact::read_container_id(r);
    if (!id.has_value()) return;
    ByteVec once;
    compact::write_container_id(once, *id);
    compact::Reader again(once);
    auto back = compact::read_container_id(again);
    VESK_CHECK(back.has_value() && *back == *id, "compact container id does not survive a round trip");
}

}  // namespace vesk::fuzz
