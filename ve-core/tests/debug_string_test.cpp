/*
 * Compares debug_quote with exact quoted output for quotes, backslashes, control characters and
 * UTF-8 text.
 */
#include "ve_core/debug_string.hpp"

#include <gtest/gtest.h>

TEST(DebugQuote, EscapesQuotesBackslashesAndControls) {
    // The explicit length 8 keeps the trailing NUL in its case. C2 85 is valid UTF-8 but a control
    // character, so it is escaped.
    const std::pair<std::string, std::string> cases[] = {
        {"x", "\"x\""},
        {"a\"b", "\"a\\\"b\""},
        {"back\\slash", "\"back\\\\slash\""},
        {std::string("t\tn\nr\rz\0", 8), "\"t\\tn\\nr\\rz\\0\""},
        {"\x1f\x01", "\"\\u{1f}\\u{1}\""},
        {"\x7f", "\"\\u{7f}\""},
        {"\xC2\x85", "\"\\u{85}\""},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"bad\xFF", "\"bad\\u{fffd}\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ve_core::debug_quote(in), out);
}
