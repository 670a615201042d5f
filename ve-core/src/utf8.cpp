/*
 * Validates, repairs, decodes, encodes, counts and cuts UTF-8 held in byte strings. The strict
 * rules sit in step, which judges one sequence: validate runs it along a buffer, and sequence_at
 * turns its verdict into a length that lossy advances by. The decoding and counting functions skip
 * those rules and go by lead and continuation bits, so they expect text that is already valid.
 */
#include "ve_core/utf8.hpp"

namespace ve_core::utf8 {
namespace {

// Width of the sequence a lead byte starts; 0 for bytes that cannot lead.
constexpr int width_of(unsigned char b) {
    if (b < 0x80) return 1;
    // C0 and C1 could only start overlong forms of ASCII, and F5 upwards would pass U+10FFFF, so
    // neither group may lead.
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

// Valid range of the second byte, which depends on the lead byte.
constexpr bool second_ok(unsigned char lead, unsigned char b) {
    // E0 and F0 raise the lower bound to refuse overlong forms; ED lowers the upper one to keep
    // out the surrogates, and F4 to stop at U+10FFFF.
    switch (lead) {
        case 0xE0: return b >= 0xA0 && b <= 0xBF;
        case 0xED: return b >= 0x80 && b <= 0x9F;
        case 0xF0: return b >= 0x90 && b <= 0xBF;
        case 0xF4: return b >= 0x80 && b <= 0x8F;
        default: return b >= 0x80 && b <= 0xBF;
    }
}

constexpr bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Checks the sequence at i; returns its length, or the error at i.
struct Step {
    std::size_t len = 0;
    std::optional<Utf8Error> error;
};

// Needs i < s.size(). An error without a length means the text ended inside a sequence that was
// good so far. Otherwise the length counts the bytes to skip: E2 82 41 gives 2, so 41 is examined
// afresh.
Step step(std::string_view s, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size();
    unsigned char lead = p[i];
    int w = width_of(lead);
    if (w == 1) return {1, {}};
    if (w == 0) return {0, Utf8Error{i, 1}};
    if (i + 1 >= n) return {0, Utf8Error{i, std::nullopt}};
    if (!second_ok(lead, p[i + 1])) return {0, Utf8Error{i, 1}};
    if (w == 2) return {2, {}};
    if (i + 2 >= n) return {0, Utf8Error{i, std::nullopt}};
    if (!is_cont(p[i + 2])) return {0, Utf8Error{i, 2}};
    if (w == 3) return {3, {}};
    if (i + 3 >= n) return {0, Utf8Error{i, std::nullopt}};
    if (!is_cont(p[i + 3])) return {0, Utf8Error{i, 3}};
    return {4, {}};
}

}  // namespace

std::optional<Utf8Error> validate(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII runs are the common case: skip them eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            // Copied because p + i need not be aligned for a 64-bit load.
            __builtin_memcpy(&word, p + i, 8);
            // A set top bit in one of the eight bytes marks non-ASCII, whatever the byte order.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        Step s = step(bytes, i);
        if (s.error) return s.error;
        i += s.len;
    }
    return std::nullopt;
}

Sequence sequence_at(std::string_view bytes, std::size_t pos) noexcept {
    Step s = step(bytes, pos);
    if (!s.error) return {s.len, true};
    // A cut-off tail has no error length and takes all that remains, so lossy writes one
    // replacement for it and ends.
    return {s.error->error_len.value_or(bytes.size() - pos), false};
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Sequence s = sequence_at(bytes, i);
        if (s.valid) {
            out.append(bytes.substr(i, s.length));
        } else {
            // U+FFFD takes three bytes, so a lone bad byte can make the output outgrow the
            // reservation.
            out.append("\xEF\xBF\xBD");
        }
        i += s.length;
    }
    return out;
}

// Needs pos < text.size() and moves pos on by at least one byte, so a loop over the text ends.
char32_t decode_at(std::string_view text, std::size_t& pos) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    unsigned char b = p[pos];
    if (b < 0x80) {
        ++pos;
        return b;
    }
    int w = width_of(b);
    if (w == 0 || pos + static_cast<std::size_t>(w) > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    // The mask keeps the lead byte's payload. For C3 A9, w is 2 and the mask 0x1F, giving 3; then
    // (3 << 6) | 0x29 is U+00E9.
    char32_t c = b & (0xFF >> (w + 1));
    for (int k = 1; k < w; ++k) c = (c << 6) | (p[pos + k] & 0x3F);
    pos += static_cast<std::size_t>(w);
    return c;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::size_t scalar_count(std::string_view text) noexcept {
    std::size_t n = 0;
    for (unsigned char b : text) n += !is_cont(b);
    return n;
}

std::string_view first_scalars(std::string_view text, std::size_t count) noexcept {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cut falls before the start of scalar number count, from zero, so the last one kept
        // stays whole.
        if (!is_cont(static_cast<unsigned char>(text[i])) && seen++ == count) return text.substr(0, i);
    }
    return text;
}

std::size_t utf16_count(std::string_view text) noexcept {
    std::size_t n = 0;
    // A lead byte from F0 up means U+10000 or above, which UTF-16 writes as a surrogate pair,
    // hence the extra unit.
    for (unsigned char b : text) n += !is_cont(b) + (b >= 0xF0);
    return n;
}

}  // namespace ve_core::utf8

namespace ve_core {

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept {
    if (text.size() <= max_bytes) return text;
    // text[cut] is the first byte dropped. Cutting C3 A9 at 1 finds A9 there and steps back to 0.
    std::size_t cut = max_bytes;
    // A UTF-8 sequence has at most three continuation bytes; stepping back over
    // them lands on the start of the character the cut would split.
    for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++step) {
        --cut;
    }
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = max_bytes;  // not UTF-8 there: plain cut
    return text.substr(0, cut);
}

}  // namespace ve_core
