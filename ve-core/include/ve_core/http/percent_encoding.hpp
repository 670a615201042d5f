#pragma once
// Percent-encoding for one query value or one path segment: ASCII letters, digits,
// "-", ".", "_" and "~" stay; every other byte becomes "%XX" in upper case.
#include <string>
#include <string_view>

namespace ve_core::http {

std::string percent_encode(std::string_view text);

// Decodes "%XX" escapes, and "+" as a space when `plus_is_space`; a "%" not followed
// by two hex digits stays as it is.
std::string percent_decode(std::string_view text, bool plus_is_space);

}  // namespace ve_core::http
