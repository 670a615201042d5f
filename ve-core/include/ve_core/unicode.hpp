#pragma once
// Text helpers on ICU for what users type: white space by the Unicode property, and
// the search key that makes "Café", "CAFÉ" and "cafe" + a combining accent meet.
#include <string>
#include <string_view>

namespace ve_core::unicode {

// The Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;
// LF, VT, FF, CR, NEL, LS and PS.
bool is_line_break(char32_t c) noexcept;

// `text` without White_Space at either end (line breaks included).
std::string_view trim(std::string_view text) noexcept;
// `text` without spaces and tabs at either end; line breaks stay, so a search typed
// over several lines is not quietly joined.
std::string_view trim_spaces(std::string_view text) noexcept;
// Nothing but White_Space (or nothing at all).
bool is_blank(std::string_view text) noexcept;

// The NFC form of the full default lower-casing ("ẞ" → "ß", "İ" → "i̇"). Bytes that
// are not valid UTF-8 are replaced by U+FFFD first. Keys compare by their bytes,
// which is the order of their code points.
std::string search_key(std::string_view text);

}  // namespace ve_core::unicode
