#include <gtest/gtest.h>

#include "ve_core/unicode.hpp"

namespace ve_core::unicode {
namespace {

TEST(Unicode, LettersAndDigitsOfAnyScript) {
    for (char32_t c : {U'a', U'Z', U'7', U'\u00E9', U'\u6620', U'\u0661', U'\u2162', U'\u00BD', U'\u0915'}) {
        EXPECT_TRUE(is_letter_or_digit(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U' ', U'-', U'_', U'#', U':', U'!', U'\u00A0', U'\U0001F600'}) {
        EXPECT_FALSE(is_letter_or_digit(c)) << static_cast<unsigned>(c);
    }
}

TEST(Unicode, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim("  a b  "), "a b");
    EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");
    EXPECT_EQ(trim("\t\n"), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_TRUE(is_blank(" \xE2\x80\x83 "));
    EXPECT_FALSE(is_blank(" . "));
}

}  // namespace
}  // namespace ve_core::unicode
