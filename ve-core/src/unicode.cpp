#include "ve_core/unicode.hpp"

#include <unicode/uchar.h>

#include "ve_core/utf8.hpp"

namespace ve_core::unicode {

bool is_letter_or_digit(char32_t c) noexcept {
    auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(cp)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER: return true;
        default: return false;
    }
}

bool is_white_space(char32_t c) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string_view trim(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(utf8::decode_at(text, next))) break;
        begin = next;
    }
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        char32_t c = utf8::decode_at(text, pos);
        if (!is_white_space(c)) end = pos;
    }
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) noexcept { return trim(text).empty(); }

}  // namespace ve_core::unicode
