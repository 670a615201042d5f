#pragma once
// A JSON string literal: the bytes copied unchanged except the quotation mark,
// the backslash and characters below 0x20 (\b \t \n \f \r, others \u00xx in
// lower case). "/" and 0x7F and everything above are not escaped.
#include <string>
#include <string_view>

namespace ve_core::json {

void append_quoted(std::string& out, std::string_view text);

}  // namespace ve_core::json
