#pragma once
// Finding the bytes of string text that need a closer look, sixteen at a time
// where the processor offers it, else eight. Strings are most of the bytes of
// most documents; each run between such bytes is then copied or skipped whole.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ve_core::json::detail {

// Which bytes stop a run: the quotation mark, the backslash, bytes below 0x20,
// and (for the reader, which checks UTF-8 as it goes) bytes from 0x80 on.
enum class Stop { Escapes, EscapesAndNonAscii };

template <Stop S>
constexpr bool stops(unsigned char b) noexcept {
    return b == '"' || b == '\\' || b < 0x20 || (S == Stop::EscapesAndNonAscii && b >= 0x80);
}

#if defined(__SSE2__)
// Bit i set when byte i of the sixteen at `p` stops a run.
template <Stop S>
inline unsigned stop_mask16(const char* p) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i low;
    if constexpr (S == Stop::EscapesAndNonAscii) {
        // Signed: bytes from 0x80 on are negative, so below 0x20 too.
        low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    } else {
        low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    }
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))), low);
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The first byte in [pos, size) that stops a run, or `size`.
template <Stop S>
inline std::size_t run_end(const char* data, std::size_t pos, std::size_t size) noexcept {
#if defined(__SSE2__)
    while (size - pos >= 16) {
        const unsigned mask = stop_mask16<S>(data + pos);
        if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(mask));
        pos += 16;
    }
#endif
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (size - pos >= 8) {
        std::uint64_t x;
        std::memcpy(&x, data + pos, 8);
        const std::uint64_t quote = x ^ (ones * '"');
        const std::uint64_t slash = x ^ (ones * '\\');
        // A byte below 0x20, or one equal to either: exact for "any such byte".
        std::uint64_t found = ((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash);
        if constexpr (S == Stop::EscapesAndNonAscii) found |= x;
        if ((found & highs) != 0) break;
        pos += 8;
    }
    while (pos < size && !stops<S>(static_cast<unsigned char>(data[pos]))) ++pos;
    return pos;
}

// Length of the valid UTF-8 sequence starting at p (lead byte from 0x80 on),
// or 0 when it is not one.
inline std::size_t utf8_length(const unsigned char* p, std::size_t avail) noexcept {
    const unsigned char b = p[0];
    std::size_t w;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        w = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        w = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        w = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (avail < w) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (std::size_t k = 2; k < w; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
    }
    return w;
}

// The end of a string's text starting at `pos` (just after its opening quote)
// when it holds no escape and no control byte and is valid UTF-8: the offset
// of its closing quote. `size` when it is not such a text (or has no end).
inline std::size_t plain_string_end(const char* data, std::size_t pos, std::size_t size) noexcept {
    for (;;) {
        pos = run_end<Stop::EscapesAndNonAscii>(data, pos, size);
        if (pos >= size) return size;
        const auto b = static_cast<unsigned char>(data[pos]);
        if (b == '"') return pos;
        if (b < 0x80) return size;
        const std::size_t w = utf8_length(reinterpret_cast<const unsigned char*>(data + pos), size - pos);
        if (w == 0) return size;
        pos += w;
    }
}

}  // namespace ve_core::json::detail
