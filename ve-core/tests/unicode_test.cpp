#include <gtest/gtest.h>

#include "ve_core/unicode.hpp"

namespace ve_core::unicode {
namespace {

TEST(Unicode, TrimmingRemovesWhiteSpaceAtBothEnds) {
    struct Case {
        std::string_view text, all, spaces;
    };
    const Case cases[] = {
        {"  a b  ", "a b", "a b"},
        {"\t\xE2\x80\x83x\xC2\xA0", "x", "x"},  // tab, em space, no-break space
        {" \nx\n ", "x", "\nx\n"},
        {"\xE2\x80\xA8y", "y", "\xE2\x80\xA8y"},  // line separator
        {"   ", "", ""},
        {"", "", ""},
        {" \xFF ", "\xFF", "\xFF"},  // invalid bytes are kept, never white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.text), c.all) << c.text;
        EXPECT_EQ(trim_spaces(c.text), c.spaces) << c.text;
    }
    EXPECT_TRUE(is_blank(" \n\t"));
    EXPECT_FALSE(is_blank(" x "));
}

TEST(Unicode, SearchKeyLowerCasesFullyAndComposes) {
    EXPECT_EQ(search_key("DEMO"), "demo");
    EXPECT_EQ(search_key("Caf\xC3\xA9"), search_key("CAFE\xCC\x81"));
    EXPECT_EQ(search_key("cafe\xCC\x81"), "caf\xC3\xA9");
    EXPECT_EQ(search_key("\xE1\xBA\x9E"), "\xC3\x9F");            // capital sharp s
    EXPECT_EQ(search_key("\xC4\xB0"), "i\xCC\x87");               // dotted capital I, full mapping
    EXPECT_EQ(search_key("a\xFF"), "a\xEF\xBF\xBD");              // invalid byte replaced
}

}  // namespace
}  // namespace ve_core::unicode
