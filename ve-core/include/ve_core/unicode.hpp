#pragma once
// Character classes and case rules of Unicode, through ICU. Every function is
// locale-free: casing follows the root rules whatever the process locale says, so
// a Turkish or Lithuanian environment changes no result. Text that is not valid
// UTF-8 is read with each bad sequence taken as U+FFFD.
#include <string>
#include <string_view>

namespace ve_core::unicode {

// General category L (any letter).
bool is_letter(char32_t c) noexcept;
// General category Nd (a decimal digit of any script).
bool is_digit(char32_t c) noexcept;
// Alphabetic, or a number of any kind (Nd, Nl, No): what names keep of a title.
bool is_letter_or_digit(char32_t c) noexcept;
// The White_Space property (tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c) noexcept;

// LF, VT, FF, CR, NEL, LS and PS.
bool is_line_break(char32_t c) noexcept;

// `text` without White_Space at either end.
std::string_view trim(std::string_view text) noexcept;
// `text` without White_Space other than line breaks at either end, so text typed
// over several lines is not quietly joined.
std::string_view trim_spaces(std::string_view text) noexcept;
// True when `text` holds nothing but White_Space.
bool is_blank(std::string_view text) noexcept;

// Full upper-casing ("ß" gives "SS", "ı" gives "I").
std::string to_upper(std::string_view text);
// The first scalar upper-cased in full, the rest unchanged.
std::string upper_first(std::string_view text);
// The key two texts are compared by in searches: full lower-casing, then NFC
// (lowering can leave text unnormalised, as "İ" gives "i" and a combining dot).
std::string search_key(std::string_view text);

}  // namespace ve_core::unicode
