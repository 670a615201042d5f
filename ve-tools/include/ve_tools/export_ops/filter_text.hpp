#pragma once
// Every number and option value that goes into an ffmpeg argument or filter
// graph is written here. Numbers have fixed text forms; texts that come from
// the chat model or a project file are escaped for each level that ffmpeg
// unquotes, so they can never change the graph around them.
#include <cstdint>
#include <string>
#include <string_view>

namespace ve_tools::export_ops {

// Shortest text that reads back as the same value, never with an exponent
// and without a fractional part when whole: 2.0 → "2", 1e21 → "1" and 21
// zeros. A non-finite value is a broken invariant (callers check first).
std::string plain(double value);
// The same at 32-bit precision: 0.1f → "0.1".
std::string plain(float value);
std::string plain(std::int64_t value);
std::string plain(std::uint64_t value);
inline std::string plain(int value) { return plain(static_cast<std::int64_t>(value)); }
inline std::string plain(unsigned value) { return plain(static_cast<std::uint64_t>(value)); }
// Exactly `digits` digits after the point (no point for 0), rounded to nearest.
std::string fixed(double value, int digits);

// drawtext expands its text: `\` → `\\`, `%` → `\%`.
std::string escape_expansion(std::string_view text);
// Option level: a backslash before every `\`, `'` and `:`, and before a
// leading or trailing space, tab, CR or LF.
std::string escape_option(std::string_view text);
// Graph level: the whole value in single quotes, each `'` written `'\''`.
std::string quote_for_graph(std::string_view text);
// A drawn text without NUL and the C0 controls other than LF and TAB.
std::string drawable_text(std::string_view text);

// "text=" and the drawn text through all three levels.
std::string drawtext_text_option(std::string_view text);
// A font name as a fontconfig pattern (`\`, `-`, `:` and `,` escaped), then
// the option and graph levels.
std::string font_value(std::string_view font);
// A file path as an option value.
std::string path_value(std::string_view path);

// "#RRGGBB" → "0xRRGGBBFF", "#RRGGBBAA" → "0xRRGGBBAA" (any number of
// leading "#"); anything that is not exactly 6 or 8 hexadecimal digits gives
// opaque white "0xFFFFFFFF".
std::string ffmpeg_color(std::string_view color);

}  // namespace ve_tools::export_ops
