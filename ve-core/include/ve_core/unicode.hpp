#pragma once
// Character classes of any script, from the Unicode character database (ICU).
#include <string>
#include <string_view>

namespace ve_core::unicode {

// A letter or digit of any script: the Alphabetic property, or general category
// Nd, Nl or No.
bool is_letter_or_digit(char32_t c) noexcept;

// The White_Space property.
bool is_white_space(char32_t c) noexcept;

// `text` (valid UTF-8) without white space at either end.
std::string_view trim(std::string_view text) noexcept;

// True when `text` (valid UTF-8) holds nothing but white space.
bool is_blank(std::string_view text) noexcept;

}  // namespace ve_core::unicode
