#pragma once
// The one debug-quote helper: text between double quotes with `"` `\` tab, line
// feed, carriage return and NUL escaped as \" \\ \t \n \r \0 and other control
// characters as \u{1f} (lower-case hex, no leading zeros). Used by the JSON
// layer's data-error texts and by every Debug form of the engine.
#include <string>
#include <string_view>

namespace ve_core {

std::string debug_quote(std::string_view text);
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace ve_core
