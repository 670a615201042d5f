#pragma once
// Text helpers that need the Unicode character database (through ICU).
#include <string>
#include <string_view>

namespace ve_core::unicode {

// `text` with its first code point upper-cased by the full mapping of the
// root locale (which may give more than one character: "ß" gives "SS"); the
// rest is kept. Bytes that are not UTF-8 become U+FFFD first.
std::string upper_first(std::string_view text);

}  // namespace ve_core::unicode
