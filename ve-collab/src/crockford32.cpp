/*
 * Converts bytes to text and back at five bits a character, highest bits first, through a small
 * bit buffer. The decoding table is built at compile time from the alphabet that encode uses, so
 * the two directions agree.
 */
#include "ve_collab/crockford32.hpp"

#include <array>

namespace ve_collab::crockford32 {
namespace {

constexpr std::array<std::int8_t, 128> make_values() {
    std::array<std::int8_t, 128> v{};
    for (auto& x : v) x = -1;
    for (std::size_t i = 0; i < alphabet.size(); ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    // Letters easily mistaken for digits are read as those digits.
    v['I'] = 1;
    v['L'] = 1;
    v['O'] = 0;
    return v;
}

constexpr std::array<std::int8_t, 128> values = make_values();

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t b : bytes) {
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(alphabet[(buffer >> bits) & 0x1F]);
        }
        // Keeps only the bits not yet written, fewer than five, so old bits don't pile up.
        buffer &= (1u << bits) - 1;
    }
    // Pads the last character with zero bits: 0xFF gives 31, then its last three bits become
    // 11100, which is 28.
    if (bits > 0) out.push_back(alphabet[(buffer << (5 - bits)) & 0x1F]);
    return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 5 / 8);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // The range check comes first, as bytes of 128 and up lie outside the table.
        if (c >= values.size() || values[c] < 0) return std::nullopt;
        buffer = (buffer << 5) | static_cast<std::uint32_t>(values[c]);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
            buffer &= (1u << bits) - 1;
        }
    }
    // Leftover bits are dropped: two characters carry ten bits, giving one byte and two spare
    // bits.
    return out;
}

}  // namespace ve_collab::crockford32
