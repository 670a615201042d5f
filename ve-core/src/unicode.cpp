/*
 * Classifies characters, trims text and maps case for UTF-8 strings using ICU. Case mapping
 * converts to UTF-16, runs through map_utf16 and converts back, while trimming works on the bytes
 * and returns a view into the caller's text. Ill-formed UTF-8 is not an error: it is read as
 * U+FFFD. Rules come from the root locale, so results do not depend on the user's language
 * settings.
 */
#include "ve_core/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>
#include <string>

#include "ve_core/invariant.hpp"

namespace ve_core::unicode {
namespace {

// The root locale's rules; a null locale would mean the process default.
constexpr const char* root_locale = "";

using U16 = std::u16string;

// Reads one scalar at `pos`, taking a bad sequence as U+FFFD.
char32_t next_scalar(std::string_view text, std::size_t& pos) noexcept {
    // pos must be below text.size(). It moves forward even over a bad sequence, so loops built on
    // this function end.
    auto i = static_cast<std::int32_t>(pos);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
    pos = static_cast<std::size_t>(i);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

U16 to_utf16(std::string_view text) {
    VE_INVARIANT(text.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4),
                 "text too long for case mapping");
    // UTF-16 never needs more units than UTF-8 has bytes, so this is enough, with one more for the
    // terminator.
    U16 out(text.size() + 1, u'\0');
    std::int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<std::int32_t>(out.size()), &len,
                         text.data(), static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &err);
    VE_INVARIANT(U_SUCCESS(err), "UTF-8 to UTF-16 conversion failed");
    out.resize(static_cast<std::size_t>(len));
    return out;
}

std::string to_utf8(const U16& text) {
    // One UTF-16 unit takes at most three bytes; a surrogate pair takes four for its two units.
    std::string out(text.size() * 3 + 1, '\0');
    std::int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &len,
                reinterpret_cast<const UChar*>(text.data()), static_cast<std::int32_t>(text.size()), &err);
    VE_INVARIANT(U_SUCCESS(err), "UTF-16 to UTF-8 conversion failed");
    out.resize(static_cast<std::size_t>(len));
    return out;
}

// Runs an ICU mapping that reports the size it needs when the first guess is short.
template <typename Map>
U16 map_utf16(const U16& in, Map map) {
    // The slack covers small growth. Upper-casing twenty "ß" needs 40 units but has 36, so the
    // first attempt overflows and the second runs with 41.
    U16 out(in.size() + 16, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode err = U_ZERO_ERROR;
        std::int32_t len = map(reinterpret_cast<UChar*>(out.data()), static_cast<std::int32_t>(out.size()),
                               reinterpret_cast<const UChar*>(in.data()), static_cast<std::int32_t>(in.size()),
                               &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(len) + 1, u'\0');
            continue;
        }
        VE_INVARIANT(U_SUCCESS(err), "Unicode mapping failed");
        out.resize(static_cast<std::size_t>(len));
        return out;
    }
    VE_INVARIANT(false, "Unicode mapping did not settle on a size");
    return {};
}

U16 upper16(const U16& in) {
    return map_utf16(in, [](UChar* d, std::int32_t cap, const UChar* s, std::int32_t n, UErrorCode* e) {
        return u_strToUpper(d, cap, s, n, root_locale, e);
    });
}

}  // namespace

bool is_letter(char32_t c) noexcept { return u_isalpha(static_cast<UChar32>(c)) != 0; }

bool is_digit(char32_t c) noexcept { return u_isdigit(static_cast<UChar32>(c)) != 0; }

// Wider than is_letter or is_digit together: "½" is accepted here as an other number, though both
// of those reject it.
bool is_letter_or_digit(char32_t c) noexcept {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(cp)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER: return true;
        default: return false;
    }
}

bool is_white_space(char32_t c) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

namespace {

bool ascii_white(unsigned char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Trims scalars `white` accepts. ASCII bytes are settled without ICU: trimming
// runs on every statement of large style files.
template <class White>
std::string_view trim_by(std::string_view text, bool ascii_breaks_are_white, White white) noexcept {
    // With ascii_breaks_are_white false only space and tab count, so the ASCII line breaks stop
    // the trim.
    const auto ascii = [&](unsigned char c) {
        return ascii_white(c) && (ascii_breaks_are_white || c == ' ' || c == '\t');
    };
    std::size_t start = 0;
    while (start < text.size()) {
        const auto c = static_cast<unsigned char>(text[start]);
        if (c < 0x80) {
            if (!ascii(c)) break;
            ++start;
            continue;
        }
        // Decoding moves a copy, so start stays in front of a scalar that is not white.
        std::size_t next = start;
        if (!white(next_scalar(text, next))) break;
        start = next;
    }
    std::size_t end = text.size();
    while (end > start) {
        const auto c = static_cast<unsigned char>(text[end - 1]);
        if (c < 0x80) {
            if (!ascii(c)) break;
            --end;
            continue;
        }
        // Back to the lead byte of the last scalar; an ill-formed tail is not white.
        std::size_t lead = end - 1;
        while (lead > start && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        std::size_t pos = lead;
        const char32_t scalar = next_scalar(text, pos);
        // The scalar must end exactly at end, otherwise the tail is ill-formed. For a final
        // U+3000, bytes E3 80 80, lead steps back to E3, decoding covers all three and they are
        // dropped.
        if (pos != end || !white(scalar)) break;
        end = lead;
    }
    return text.substr(start, end - start);
}

}  // namespace

bool is_line_break(char32_t c) noexcept { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

std::string_view trim(std::string_view text) noexcept { return trim_by(text, true, is_white_space); }

// Keeps line breaks at the edges: " \n x " becomes "\n x". The predicate excludes the non-ASCII
// breaks, which Unicode also counts as white space.
std::string_view trim_spaces(std::string_view text) noexcept {
    return trim_by(text, false, [](char32_t c) { return is_white_space(c) && !is_line_break(c); });
}

bool is_blank(std::string_view text) noexcept { return trim(text).empty(); }

std::string to_upper(std::string_view text) { return to_utf8(upper16(to_utf16(text))); }

// Only the first scalar is mapped, and it may grow: "ßa" becomes "SSa". The remaining bytes are
// copied unchanged, even if ill-formed.
std::string upper_first(std::string_view text) {
    if (text.empty()) return {};
    std::size_t pos = 0;
    next_scalar(text, pos);
    return to_upper(text.substr(0, pos)) + std::string(text.substr(pos));
}

// Gives one key to texts that differ only in case or composition, so "É" and "e" with a combining
// acute match. Composition runs last because lower-casing can itself produce separate combining
// marks.
std::string search_key(std::string_view text) {
    UErrorCode err = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be closed.
    const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
    VE_INVARIANT(U_SUCCESS(err), "NFC data missing");
    U16 lowered = map_utf16(to_utf16(text), [](UChar* d, std::int32_t cap, const UChar* s, std::int32_t n,
                                               UErrorCode* e) { return u_strToLower(d, cap, s, n, root_locale, e); });
    U16 composed = map_utf16(lowered, [nfc](UChar* d, std::int32_t cap, const UChar* s, std::int32_t n,
                                            UErrorCode* e) { return unorm2_normalize(nfc, s, n, d, cap, e); });
    return to_utf8(composed);
}

}  // namespace ve_core::unicode
