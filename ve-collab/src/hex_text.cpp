/*
 * Writes bytes as lowercase hex, two digits each with the high half first, either in full or cut
 * down to a short peer label.
 */
#include "ve_collab/hex_text.hpp"

namespace ve_collab {
namespace {

void append_hex(std::string& out, std::uint8_t b) {
    constexpr char digits[] = "0123456789abcdef";
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
}

}  // namespace

std::string hex_string(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) append_hex(out, b);
    return out;
}

// Shows the first and last two bytes of a 32-byte id, in the form "ab12..cd34".
std::string short_peer_id(const EndpointId& id) {
    std::string out;
    append_hex(out, id[0]);
    append_hex(out, id[1]);
    out += "..";
    append_hex(out, id[30]);
    append_hex(out, id[31]);
    return out;
}

// An id shorter than two bytes shows what it has, so an empty one gives "..".
std::string short_peer_prefix(std::span<const std::uint8_t> id) {
    return hex_string(id.first(id.size() < 2 ? id.size() : 2)) + "..";
}

}  // namespace ve_collab
