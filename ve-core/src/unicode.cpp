#include "ve_core/unicode.hpp"

#include "ve_core/utf8.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <vector>

namespace ve_core::unicode {
namespace {

// The scalar that ends at `end` of valid UTF-8, and where it starts.
std::size_t start_of_last(std::string_view text, std::size_t end) noexcept {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return start;
}

template <class Strip>
std::string_view trim_by(std::string_view text, Strip strip) noexcept {
    // Invalid bytes are never white space; stop at the first one from either side.
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto rest = text.substr(begin);
        auto fault = utf8::validate(rest.substr(0, std::min<std::size_t>(4, rest.size())));
        if (fault && fault->valid_up_to == 0) break;
        std::size_t pos = begin;
        char32_t c = utf8::decode_at(text, pos);
        if (!strip(c)) break;
        begin = pos;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = start_of_last(text, end);
        if (start < begin) break;
        auto piece = text.substr(start, end - start);
        if (!utf8::is_valid(piece)) break;
        std::size_t pos = start;
        char32_t c = utf8::decode_at(text, pos);
        if (pos != end || !strip(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

bool is_white_space(char32_t c) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_line_break(char32_t c) noexcept {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string_view trim(std::string_view text) noexcept { return trim_by(text, is_white_space); }

std::string_view trim_spaces(std::string_view text) noexcept {
    return trim_by(text, [](char32_t c) { return is_white_space(c) && !is_line_break(c); });
}

bool is_blank(std::string_view text) noexcept { return trim(text).empty(); }

std::string search_key(std::string_view text) {
    std::string valid = utf8::is_valid(text) ? std::string(text) : utf8::lossy(text);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    // The root locale gives the full default mapping, the same on every machine.
    s.toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status) && nfc != nullptr) {
        icu::UnicodeString composed = nfc->normalize(s, status);
        if (U_SUCCESS(status)) s = composed;
    }
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace ve_core::unicode
