#pragma once
// The small text rules of the product brief scan.
#include <optional>
#include <string>
#include <string_view>

namespace ve_brain::demo {

// "@acme/orbit-web" → "Orbit", "my_cool-project-web" → "My Cool Project".
std::string humanize_package_name(std::string_view name);

// Markdown inline marks dropped: bold, code spans, link targets, outer "*".
std::string clean_markdown_inline(std::string_view line);

// One "key: value" statement of a style or token file, trimmed and unquoted.
struct TokenStatement {
    std::string_view key;
    std::string_view value;
};
std::optional<TokenStatement> read_token_statement(std::string_view statement);

// `text` without any of `chars` at either end (or only at the end).
std::string_view strip_chars(std::string_view text, std::string_view chars) noexcept;
std::string_view strip_trailing_chars(std::string_view text, std::string_view chars) noexcept;

// "#" and 3, 4, 6 or 8 ASCII hex digits, or an rgb/rgba/hsl/hsla/oklch notation.
bool is_colour_value(std::string_view value);

// A length ending in "px", "rem", "em" or "%" whose number is a plain decimal
// (sign, fraction and exponent allowed).
bool is_radius_value(std::string_view value);

}  // namespace ve_brain::demo
