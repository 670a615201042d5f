#pragma once
// A JSON string literal: the bytes copied unchanged except the quotation mark,
// the backslash and characters below 0x20 (\b \t \n \f \r, others \u00xx in
// lower case). "/" and 0x7F and everything above are not escaped.
#include <cstddef>
#include <string>
#include <string_view>

namespace ve_core::json {

void append_quoted(std::string& out, std::string_view text);

// The same literal with each maximal invalid UTF-8 subpart replaced by U+FFFD
// (ve_core::utf8::lossy's rule), so no reader refuses it; gives whether `text`
// was valid UTF-8 (and the literal then exactly append_quoted's).
bool append_quoted_lossy(std::string& out, std::string_view text);

// The size of the literal append_quoted writes, quotation marks included: a
// caller can size a buffer once, or see that nothing needs escaping.
std::size_t quoted_size(std::string_view text) noexcept;

}  // namespace ve_core::json
