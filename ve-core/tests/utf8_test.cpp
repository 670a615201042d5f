/*
 * Checks UTF-8 validation, lossy repair, counting, encoding, decoding and prefix cutting on byte
 * strings written out by hand. The same broken inputs appear in the validation and repair tests,
 * which ties the length of a reported fault to the number of replacement characters written.
 */
#include "ve_core/utf8.hpp"

#include <gtest/gtest.h>

namespace {
using ve_core::utf8::Utf8Error;

struct Case {
    std::string bytes;
    // Empty for valid input. Otherwise the first value is the byte offset of the fault and the
    // second its length, which is empty when the input ends inside a sequence: "ab\xE2\x82" gives
    // 2 and no length.
    std::optional<Utf8Error> expected;
};

TEST(Utf8, ValidateReportsFirstFaultAndMaximalSubpart) {
    const Case cases[] = {
        {"", std::nullopt},
        {"plain ascii text, longer than eight bytes", std::nullopt},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt},
        {"a\xFF", Utf8Error{1, 1}},
        {"\xE2\x82" "A", Utf8Error{0, 2}},
        {"ab\xE2\x82", Utf8Error{2, std::nullopt}},
        {"\xC0\x80", Utf8Error{0, 1}},              // overlong lead
        {"\xED\xA0\x80", Utf8Error{0, 1}},          // surrogate
        {"\xF4\x90\x80\x80", Utf8Error{0, 1}},      // above U+10FFFF
        {"\xF0\x9F\x98" "x", Utf8Error{0, 3}},
        {"12345678\x80", Utf8Error{8, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ve_core::utf8::validate(c.bytes), c.expected) << c.bytes;
    }
}

TEST(Utf8, LossyReplacesEachBadSubpart) {
    EXPECT_EQ(ve_core::utf8::lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // The two bytes of the cut sequence form one subpart, so they become one U+FFFD, not two.
    EXPECT_EQ(ve_core::utf8::lossy("\xE2\x82" "A"), "\xEF\xBF\xBD" "A");
    EXPECT_EQ(ve_core::utf8::lossy("ab\xE2\x82"), "ab\xEF\xBF\xBD");
    EXPECT_EQ(ve_core::utf8::lossy("\xC3\xA9"), "\xC3\xA9");
}

TEST(Utf8, CountsScalarsAndUtf16Units) {
    // One, two and four bytes: 3 scalars, but 4 UTF-16 units because the last needs a surrogate
    // pair.
    std::string s = "a\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(ve_core::utf8::scalar_count(s), 3u);
    EXPECT_EQ(ve_core::utf8::utf16_count(s), 4u);
    std::string out;
    for (char32_t c : {U'a', U'\u00e9', U'\U0001F600'}) ve_core::utf8::append(out, c);
    EXPECT_EQ(out, s);
    // Byte 1 starts the two-byte é, so decoding moves the position to 3.
    std::size_t pos = 1;
    EXPECT_EQ(ve_core::utf8::decode_at(s, pos), U'\u00e9');
    EXPECT_EQ(pos, 3u);
    // Prefixes count scalars and never split one.
    EXPECT_EQ(ve_core::utf8::first_scalars(s, 0), "");
    EXPECT_EQ(ve_core::utf8::first_scalars(s, 2), "a\xC3\xA9");
    EXPECT_EQ(ve_core::utf8::first_scalars(s, 3), s);
    // A count past the end gives the whole string.
    EXPECT_EQ(ve_core::utf8::first_scalars(s, 9), s);
}

}  // namespace
