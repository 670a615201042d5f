#include <gtest/gtest.h>

#include "ve_core/unicode.hpp"

namespace ve_core::unicode {
namespace {

TEST(UnicodeTrim, TrimsWhiteSpaceOfEveryWidthAtBothEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {" \t\r\n x y \v\f", "x y"},
        {"\u3000\u00a0x\u2029\u3000", "x"},         // three-, two- and three-byte white space
        {"x\u00a0", "x"},
        {"\u00e9 ", "\u00e9"},                          // a two-byte letter stays
        {"\u3001", "\u3001"},                           // ideographic comma: not white space
        {std::string("x \xa0", 3), std::string("x \xa0", 3)},   // a stray continuation byte is not white
        {std::string("\xc2 x", 3), std::string("\xc2 x", 3)},   // a cut sequence is not white
        {"\u0085\u0085", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim(in), out) << in;
    EXPECT_TRUE(is_blank(" \u2028\t"));
    EXPECT_FALSE(is_blank(" .\t"));
}

}  // namespace
}  // namespace ve_core::unicode
