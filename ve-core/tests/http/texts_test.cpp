#include <gtest/gtest.h>

#include "ve_core/http/percent_encoding.hpp"
#include "ve_core/http/status_text.hpp"
#include "ve_core/utf8.hpp"

namespace {

using ve_core::http::http_status_text;

TEST(HttpStatusText, CodeWithReasonPhraseOrUnknownMark) {
    EXPECT_EQ(http_status_text(429), "429 Too Many Requests");
    EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
    EXPECT_EQ(http_status_text(401), "401 Unauthorized");
    EXPECT_EQ(http_status_text(404), "404 Not Found");
    EXPECT_EQ(http_status_text(200), "200 OK");
    EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
    EXPECT_EQ(http_status_text(0), "0 <unknown status code>");
}

TEST(PercentEncoding, KeepsUnreservedAndEscapesEveryOtherByteInUpperCase) {
    using ve_core::http::percent_encode;
    EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(percent_encode("a/b?c#d"), "a%2Fb%3Fc%23d");
    EXPECT_EQ(percent_encode("http://127.0.0.1:5/callback"), "http%3A%2F%2F127.0.0.1%3A5%2Fcallback");
    EXPECT_EQ(percent_encode(" +\xc3\xa9"), "%20%2B%C3%A9");
    EXPECT_EQ(percent_encode(".."), "..");
}

TEST(PercentEncoding, DecodesEscapesAndOptionallyPlus) {
    using ve_core::http::percent_decode;
    EXPECT_EQ(percent_decode("x%20y+z", true), "x y z");
    EXPECT_EQ(percent_decode("x%20y+z", false), "x y+z");
    EXPECT_EQ(percent_decode("100%", true), "100%");
    EXPECT_EQ(percent_decode("%zz%4", true), "%zz%4");
    EXPECT_EQ(percent_decode("%c3%A9", false), "\xc3\xa9");
}

TEST(Utf8Prefix, NeverSplitsACharacter) {
    using ve_core::utf8_prefix;
    const std::string text = "ab\xc3\xa9" "c\xe2\x82\xac";  // "abéc€"
    EXPECT_EQ(utf8_prefix(text, 100), text);
    EXPECT_EQ(utf8_prefix(text, 2), "ab");
    EXPECT_EQ(utf8_prefix(text, 3), "ab");
    EXPECT_EQ(utf8_prefix(text, 4), "ab\xc3\xa9");
    EXPECT_EQ(utf8_prefix(text, 6), "ab\xc3\xa9" "c");
    EXPECT_EQ(utf8_prefix(text, 7), "ab\xc3\xa9" "c");
    EXPECT_EQ(utf8_prefix(text, 0), "");
    // Bytes that are not UTF-8 are cut where asked.
    EXPECT_EQ(utf8_prefix("\x80\x80\x80\x80\x80", 3), "\x80\x80\x80");
}

}  // namespace
