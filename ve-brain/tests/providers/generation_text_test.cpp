/*
 * Pins the exact text produced by the helpers that shorten provider text for logs and by the
 * writer that builds JSON request bodies. Limits count characters while the reported whole length
 * counts bytes, so the cases mix one-, two- and four-byte characters with invalid bytes. The body
 * test compares byte for byte and then parses the result back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ve_brain/providers/log_excerpt.hpp"
#include "ve_brain/providers/request_text.hpp"
#include "ve_core/json/value.hpp"

namespace {

using namespace ve_brain::providers;

TEST(LogExcerpt, CutsOnCharactersAndSaysHowLongTheWholeWas) {
    struct Case {
        std::string text;
        std::size_t max_chars;
        std::string shown;
    };
    std::string accents;
    // Each round adds one two-byte character, giving 6 characters in 12 bytes: a limit of 6 keeps
    // the text whole, a limit of 5 keeps 10 bytes and reports 12.
    for (int i = 0; i < 6; ++i) accents += "\xC3\xA9";
    // An invalid byte counts as one character and is shown as U+FFFD, yet the reported length is
    // that of the input, 7 bytes for the case cut at 4.
    const std::vector<Case> cases = {
        {"", 5, ""},
        {"abcde", 5, "abcde"},
        {"abcdef", 5, "abcde \u2026 (6 bytes)"},
        {accents, 6, accents},
        {accents, 5, accents.substr(0, 10) + " \u2026 (12 bytes)"},
        {"ab\xFF" "cd", 10, "ab\uFFFD" "cd"},
        {"ab\xFF" "cdef", 4, "ab\uFFFD" "c \u2026 (7 bytes)"},
        {std::string(4 * 5, 'x'), 5, "xxxxx \u2026 (20 bytes)"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80 \u2026 (12 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(log_excerpt(c.text, c.max_chars), c.shown) << c.text;
    EXPECT_EQ(first_chars(accents, 2), "\xC3\xA9\xC3\xA9");
    EXPECT_EQ(first_chars("\xFF\xFE", 5), "\uFFFD\uFFFD");
    EXPECT_EQ(without_query("https://h/p:predict?key=K"), "https://h/p:predict");
    EXPECT_EQ(without_query("https://h/p"), "https://h/p");
}

TEST(RequestText, MeasuresExactlyWhatItWrites) {
    const std::vector<std::uint8_t> media = {0, 1, 2, 3, 250};
    const std::string body = write_body([&](BodySink& s) {
        s.raw("{\"t\":");
        s.quoted("q\"\\\b\f\n\r\t\x01\x1f/\x7f\xC3\xA9");
        s.raw(",\"m\":");
        s.base64(media);
        s.raw(",\"i\":");
        s.integer(-2147483648LL);
        s.raw(",\"f\":");
        s.number(0.01F);
        s.raw("}");
    });
    EXPECT_EQ(body, "{\"t\":\"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/\x7f\xC3\xA9\",\"m\":\"AAECA/o=\",\"i\":-2147483648,\"f\":0.01}");
    // Equality holds only when the buffer was sized to the exact length, with no spare room from
    // growth.
    EXPECT_EQ(body.size(), body.capacity());
    const auto parsed = ve_core::json::parse_value(body);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->find("t")->as_string(), "q\"\\\b\f\n\r\t\x01\x1f/\x7f\xC3\xA9");
}

}  // namespace
