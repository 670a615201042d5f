/*
 * Turns bytes into padded base64 text and back, through lookup tables built at compile time. Both
 * encode overloads and encode_append end in encode_into, which fills a buffer already sized with
 * encoded_size. Both decode functions share decode_as, which looks for characters outside the
 * alphabet first, then for a bad length or misplaced "=", and reports failures as a Base64Error.
 * Decoding accepts only text the encoder could have produced, so line breaks and missing padding
 * are refused.
 */
#include "ve_core/base64.hpp"

#include <array>
#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace ve_core::base64 {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both markers are above 63 and have their top two bits set, so v >= 64 or a mask of 0xC0 tells
// them from six-bit values.
constexpr std::uint8_t bad = 0xFF;
constexpr std::uint8_t pad = 0xFE;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = bad;
    for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    t[static_cast<unsigned char>('=')] = pad;
    return t;
}
constexpr auto decode_table = make_decode_table();

// Four tables that place each character's six bits straight into the three output
// bytes of a little-endian word; bit 24 marks a character outside the alphabet, so
// one OR and one test check a whole group.
struct PlacedTables {
    std::array<std::uint32_t, 256> t[4]{};
    constexpr PlacedTables() {
        for (int i = 0; i < 256; ++i) {
            std::uint8_t v = decode_table[static_cast<std::size_t>(i)];
            // Catches "=" as well as foreign characters, so a pad inside a full group sets the
            // same bit.
            if (v >= 64) {
                for (auto& table : t) table[static_cast<std::size_t>(i)] = 0x01000000u;
                continue;
            }
            std::uint32_t x = v;
            // For "TWFu" the values 19, 22, 5 and 46 combine to 0x6E614D, stored low byte first as
            // 4D 61 6E, "Man".
            t[0][static_cast<std::size_t>(i)] = x << 2;
            t[1][static_cast<std::size_t>(i)] = (x >> 4) | ((x & 15u) << 12);
            t[2][static_cast<std::size_t>(i)] = ((x >> 2) << 8) | ((x & 3u) << 22);
            t[3][static_cast<std::size_t>(i)] = x << 16;
        }
    }
};
constexpr PlacedTables placed{};
static_assert(std::endian::native == std::endian::little, "the placed tables build little-endian words");

// Two output characters per 12 input bits, so the encoder looks up half as often.
struct PairTable {
    std::array<char, 4096 * 2> chars{};
    constexpr PairTable() {
        for (int i = 0; i < 4096; ++i) {
            chars[2 * i] = alphabet[i >> 6];
            chars[2 * i + 1] = alphabet[i & 63];
        }
    }
};
constexpr PairTable pair_table{};

void encode_into(const std::uint8_t* in, std::size_t n, char* out) noexcept {
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // "Man" gives 0x4D616E; its upper 12 bits, 0x4D6, look up "TW" and its lower 12, 0x16E,
        // look up "Fu".
        std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        std::memcpy(out, &pair_table.chars[2 * (v >> 12)], 2);
        std::memcpy(out + 2, &pair_table.chars[2 * (v & 0xFFF)], 2);
        out += 4;
    }
    std::size_t rest = n - i;
    // The missing bytes count as zero bits: "M" alone gives 19 and 16, so "TQ==".
    if (rest == 1) {
        std::uint32_t v = std::uint32_t{in[i]} << 16;
        out[0] = alphabet[v >> 18];
        out[1] = alphabet[(v >> 12) & 63];
        out[2] = '=';
        out[3] = '=';
    } else if (rest == 2) {
        std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
        out[0] = alphabet[v >> 18];
        out[1] = alphabet[(v >> 12) & 63];
        out[2] = alphabet[(v >> 6) & 63];
        out[3] = '=';
    }
}

std::string encode_bytes(const std::uint8_t* in, std::size_t n) {
    // (libstdc++ 12's resize_and_overwrite keeps the wrong length, so the buffer is
    // sized first and then written.)
    std::string out(encoded_size(n), '\0');
    encode_into(in, n, out.data());
    return out;
}

// The first character that is neither in the alphabet nor "=", if any.
std::size_t first_invalid(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "=" passes here, since pad differs from bad; decode_as judges its position later.
        if (decode_table[static_cast<unsigned char>(text[i])] == bad) return i;
    }
    return text.size();
}

}  // namespace

std::string Base64Error::text() const {
    switch (kind) {
    case Base64ErrorKind::InvalidCharacter: return fmt::format("invalid character at offset {}", offset);
    case Base64ErrorKind::InvalidPadding: return "invalid padding";
    case Base64ErrorKind::NonZeroTrailingBits: return "non-zero trailing bits";
    }
    return "invalid base64";
}

// Rounds up to whole groups: 0 bytes give 0 characters, 1 to 3 give 4, and 4 give 8.
std::size_t encoded_size(std::size_t byte_count) noexcept { return (byte_count + 2) / 3 * 4; }

std::string encode(std::span<const std::uint8_t> bytes) { return encode_bytes(bytes.data(), bytes.size()); }

std::string encode(std::string_view bytes) {
    return encode_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void encode_append(std::string& out, std::span<const std::uint8_t> bytes) {
    // Taken before the resize, which may move the buffer; `bytes` must therefore not view `out`
    // itself.
    const std::size_t at = out.size();
    out.resize(at + encoded_size(bytes.size()));
    encode_into(bytes.data(), bytes.size(), out.data() + at);
}

namespace {

// One decoder for both byte containers, so a large payload can be decoded
// straight into the text a request body shares.
template <class Out>
ve_core::expected<Out, Base64Error> decode_as(std::string_view text) {
    using ve_core::unexpected;
    // Runs before the length check, so "ab*" reports the character at offset 2 rather than its
    // length.
    if (std::size_t bad_at = first_invalid(text); bad_at != text.size()) {
        return unexpected(Base64Error{Base64ErrorKind::InvalidCharacter, bad_at});
    }
    const std::size_t n = text.size();
    if (n == 0) return Out{};
    if (n % 4 != 0) return unexpected(Base64Error{Base64ErrorKind::InvalidPadding, 0});

    std::size_t pads = 0;
    if (text[n - 1] == '=') ++pads;
    if (text[n - 2] == '=') ++pads;
    // "=" may only close the last group, and at most two of them.
    if (pads == 1 && text[n - 2] == '=') return unexpected(Base64Error{Base64ErrorKind::InvalidPadding, 0});
    // A padded group is left to the end: "TWE=" has no full groups and one pad, so the output is 0
    // * 3 + 3 - 1 = 2 bytes.
    const std::size_t full_groups = n / 4 - (pads ? 1 : 0);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());

    Out out(full_groups * 3 + (pads == 0 ? 0 : 3 - pads), typename Out::value_type{});
    auto* o = reinterpret_cast<std::uint8_t*>(out.data());
    std::size_t g = 0;
    // Whole-word stores write one byte past the group; the last group stores exactly.
    for (; g + 1 < full_groups; ++g, in += 4, o += 3) {
        std::uint32_t x = placed.t[0][in[0]] | placed.t[1][in[1]] | placed.t[2][in[2]] | placed.t[3][in[3]];
        // Foreign characters are already ruled out, so the mark can only mean an early "=".
        if (x & 0xFF000000u) return unexpected(Base64Error{Base64ErrorKind::InvalidPadding, 0});
        // The fourth byte is zero and the next group overwrites it.
        std::memcpy(o, &x, 4);
    }
    for (; g < full_groups; ++g, in += 4, o += 3) {
        std::uint32_t x = placed.t[0][in[0]] | placed.t[1][in[1]] | placed.t[2][in[2]] | placed.t[3][in[3]];
        if (x & 0xFF000000u) return unexpected(Base64Error{Base64ErrorKind::InvalidPadding, 0});
        o[0] = static_cast<std::uint8_t>(x);
        o[1] = static_cast<std::uint8_t>(x >> 8);
        o[2] = static_cast<std::uint8_t>(x >> 16);
    }
    if (pads != 0) {
        std::uint32_t a = decode_table[in[0]], b = decode_table[in[1]];
        std::uint32_t c = pads == 1 ? decode_table[in[2]] : 0;
        // Catches a "=" among the characters that must carry data, as in "T===".
        if ((a | b | c) & 0xC0) return unexpected(Base64Error{Base64ErrorKind::InvalidPadding, 0});
        std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
        // Bits that fill no whole byte must be zero, so each byte string has one accepted
        // spelling. "TQ==" gives 0x4D0000 and passes; "TR==" gives 0x4D1000, leaves 0x1000 and
        // fails.
        std::uint32_t leftover = pads == 2 ? (v & 0xFFFF) : (v & 0xFF);
        if (leftover != 0) return unexpected(Base64Error{Base64ErrorKind::NonZeroTrailingBits, 0});
        o[0] = static_cast<std::uint8_t>(v >> 16);
        if (pads == 1) o[1] = static_cast<std::uint8_t>(v >> 8);
    }
    return out;
}

}  // namespace

ve_core::expected<std::vector<std::uint8_t>, Base64Error> decode(std::string_view text) {
    return decode_as<std::vector<std::uint8_t>>(text);
}

ve_core::expected<std::string, Base64Error> decode_to_string(std::string_view text) {
    return decode_as<std::string>(text);
}

}  // namespace ve_core::base64
