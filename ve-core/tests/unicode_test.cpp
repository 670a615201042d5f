/*
 * Checks the character classes, trimming, casing and search keys of the Unicode helpers against
 * fixed examples, many of them in tables run row by row. Strings are compared as UTF-8 bytes, so
 * the composed and decomposed forms of a letter differ unless a helper joins them. The casing test
 * changes the process's locale and LANG, then sets the locale to "C" and LANG to its earlier
 * state; the other tests share no state.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "ve_core/unicode.hpp"

namespace {

using namespace ve_core::unicode;

TEST(Unicode, ClassesFollowTheUnicodeProperties) {
    struct Row {
        char32_t c;
        bool letter, digit, white;
    };
    // U+200B and U+FEFF look empty but belong to none of the three classes, while U+0085 and the
    // no-break spaces are white space.
    const Row rows[] = {
        {U'a', true, false, false},     {U'Ж', true, false, false},    {U'漢', true, false, false},
        {U'7', false, true, false},     {U'٣', false, true, false},    {U'_', false, false, false},
        {U' ', false, false, true},     {U'\t', false, false, true},   {U'\u0085', false, false, true},
        {U'\u00A0', false, false, true}, {U'\u1680', false, false, true}, {U'\u2007', false, false, true},
        {U'\u202F', false, false, true}, {U'\u3000', false, false, true}, {U'\u200B', false, false, false},
        {U'\uFEFF', false, false, false},
    };
    for (const Row& r : rows) {
        // The cast prints the code point as a number on failure.
        EXPECT_EQ(is_letter(r.c), r.letter) << static_cast<unsigned>(r.c);
        EXPECT_EQ(is_digit(r.c), r.digit) << static_cast<unsigned>(r.c);
        EXPECT_EQ(is_white_space(r.c), r.white) << static_cast<unsigned>(r.c);
    }
}

TEST(Unicode, TrimAndBlankUseWhiteSpace) {
    EXPECT_EQ(trim("  a b \n"), "a b");
    EXPECT_EQ(trim("\u00A0\u3000cut\u2028"), "cut");
    EXPECT_EQ(trim("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
    EXPECT_EQ(trim(""), "");
    EXPECT_TRUE(is_blank(" \t\u00A0\u2009"));
    EXPECT_TRUE(is_blank(""));
    EXPECT_FALSE(is_blank(" . "));
}

TEST(Unicode, CasingIsFullAndLocaleFree) {
    const char* saved = std::getenv("LANG");
    // Copied before the setenv below, which may invalidate the pointer getenv returned.
    std::string restore = saved ? saved : "";
    setenv("LANG", "tr_TR.UTF-8", 1);
    std::setlocale(LC_ALL, "tr_TR.UTF-8");  // may be missing; the result must not care either way
    // Turkish rules would turn i into İ. Here i and ı both give I, ß gives SS and U+FB00 gives FF,
    // so four characters become six.
    EXPECT_EQ(to_upper("iıß\uFB00"), "IISSFF");
    EXPECT_EQ(upper_first("ßtraße"), "SStraße");
    EXPECT_EQ(upper_first("éclair"), "Éclair");
    EXPECT_EQ(upper_first(""), "");
    // İ lowers to i plus the combining dot U+0307, a pair with no composed form, so composing
    // leaves it as two code points.
    EXPECT_EQ(search_key("İstanbul"), "i\u0307stanbul");
    std::setlocale(LC_ALL, "C");
    if (saved) setenv("LANG", restore.c_str(), 1); else unsetenv("LANG");
}

TEST(Unicode, SearchKeyLowersThenComposes) {
    EXPECT_EQ(search_key("Cafe\u0301"), search_key("CAFÉ"));
    EXPECT_EQ(search_key("CAFÉ"), "café");
    // ß stays as it is: the key is lowercased, not case-folded to "ss".
    EXPECT_EQ(search_key("Straße"), "straße");
}

TEST(Unicode, SearchKeyMeetsAcrossCaseAndComposition) {
    EXPECT_EQ(search_key("DEMO"), "demo");
    EXPECT_EQ(search_key("Caf\xC3\xA9"), search_key("CAFE\xCC\x81"));
    EXPECT_EQ(search_key("cafe\xCC\x81"), "caf\xC3\xA9");
    EXPECT_EQ(search_key("\xE1\xBA\x9E"), "\xC3\x9F");  // capital sharp s
    EXPECT_EQ(search_key("a\xFF"), "a\xEF\xBF\xBD");    // invalid byte replaced
}

TEST(Unicode, LettersAndDigitsOfAnyScript) {
    // U+2162 (a Roman numeral) and U+00BD (a fraction) count here too, so the test is wider than
    // decimal digits.
    for (char32_t c : {U'a', U'Z', U'7', U'\u00E9', U'\u6620', U'\u0661', U'\u2162', U'\u00BD', U'\u0915'}) {
        EXPECT_TRUE(is_letter_or_digit(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U' ', U'-', U'_', U'#', U':', U'!', U'\u00A0', U'\U0001F600'}) {
        EXPECT_FALSE(is_letter_or_digit(c)) << static_cast<unsigned>(c);
    }
}

TEST(Unicode, TrimmingWithAndWithoutLineBreaks) {
    struct Case {
        // `all` is what trim gives and `spaces` what trim_spaces gives. The latter stops at a line
        // break: " \nx\n " loses its outer spaces but keeps both newlines.
        std::string_view text, all, spaces;
    };
    const Case cases[] = {
        {"  a b  ", "a b", "a b"},
        {"\t\xE2\x80\x83x\xC2\xA0", "x", "x"},  // tab, em space, no-break space
        {" \nx\n ", "x", "\nx\n"},
        {"\xE2\x80\xA8y", "y", "\xE2\x80\xA8y"},  // line separator
        {"\u3000\u00a0x\u2029\u3000", "x", "x\u2029"},
        {"\u00e9 ", "\u00e9", "\u00e9"},               // a two-byte letter stays
        {"\u3001", "\u3001", "\u3001"},                // ideographic comma is not white space
        {"x \xa0", "x \xa0", "x \xa0"},                // a stray continuation byte is not white
        {"\xc2 x", "\xc2 x", "\xc2 x"},                // a cut sequence is not white
        {"\u0085\u0085", "", "\u0085\u0085"},
        {"   ", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.text), c.all) << c.text;
        EXPECT_EQ(trim_spaces(c.text), c.spaces) << c.text;
    }
}

TEST(Unicode, BadUtf8ReadsAsReplacement) {
    // to_upper writes U+FFFD for the bad byte, while trim below hands the original byte back. The
    // literal is split so that b is not read as part of the hex escape.
    EXPECT_EQ(to_upper("a\xff" "b"), "A\uFFFDB");
    EXPECT_EQ(trim(" \xff "), "\xff");
    EXPECT_FALSE(is_blank("\xc3"));
}

}  // namespace
