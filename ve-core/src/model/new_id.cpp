/*
 * Builds a random version 4 UUID as lowercase text: 16 random bytes, two of them adjusted to carry
 * the version and variant bits, then written as hex with hyphens.
 */
#include "ve_core/new_id.hpp"

#include <cstddef>
#include <cstdint>

#include "ve_core/invariant.hpp"
#include "ve_core/random_bytes.hpp"

namespace ve_core {

std::string new_id() {
    std::uint8_t b[16];
    // Ids that could repeat would merge unrelated clips; never hand one out.
    if (!random_bytes(b)) invariant_failed("the system's random generator failed");
    // Puts the version, 4, in the high half of byte 6 and keeps the random low half: 0xff becomes
    // 0x4f.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    // Sets the top two bits of byte 8 to binary 10, the RFC variant, so 0xff becomes 0xbf and the
    // digit there is 8, 9, a or b.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // 32 hex digits plus 4 hyphens.
    out.reserve(36);
    for (std::size_t i = 0; i < sizeof b; ++i) {
        // Hyphens go before these bytes, which splits the digits into groups of 8, 4, 4, 4 and 12.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 0x0f]);
    }
    return out;
}

}  // namespace ve_core
