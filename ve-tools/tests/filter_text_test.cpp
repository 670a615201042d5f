// Number texts and escaping of everything written into ffmpeg graphs.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "ve_core/invariant.hpp"
#include "ve_tools/export_ops/filter_text.hpp"

namespace ve_tools::export_ops {
namespace {

// Compares number texts, escaping and colour values for ffmpeg filter graphs with exact strings.
// In the first and third tests the functions run while the table is being built, so an exception
// there ends the test before any row is compared. The colour test keeps the input in its table and
// converts it in the loop, which lets a failure name the input.
TEST(NumberText, PlainAndFixedForms) {
    struct Case {
        std::string got;
        const char* want;
    };
    // A float gets the digits that suffice for a float, so 0.1f gives 0.1; widened to double
    // first, 0.9f shows its rounding error. Large values are written out without an exponent.
    const Case cases[] = {
        {plain(2.0), "2"},
        {plain(0.5), "0.5"},
        {plain(29.97), "29.97"},
        {plain(1e21), "1000000000000000000000"},
        {plain(-0.25), "-0.25"},
        {plain(0.1f), "0.1"},
        {plain(static_cast<double>(0.9f)), "0.8999999761581421"},
        {plain(static_cast<float>(0.7853982f)), "0.7853982"},
        {fixed(1.5, 2), "1.50"},
        {fixed(12.0, 0), "12"},
        {fixed(0.0, 4), "0.0000"},
        {plain(std::int64_t{-3}), "-3"},
        {plain(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(NumberText, NonFiniteIsABrokenInvariant) {
    EXPECT_THROW(plain(std::nan("")), ve_core::InvariantViolation);
    EXPECT_THROW(plain(std::numeric_limits<float>::infinity()), ve_core::InvariantViolation);
    EXPECT_THROW(fixed(-std::numeric_limits<double>::infinity(), 2), ve_core::InvariantViolation);
}

TEST(GraphEscaping, EachLevelAndTheDrawnTextOption) {
    struct Case {
        std::string got;
        const char* want;
    };
    // For drawn text the escapes stack up: in it's 100% the percent sign becomes \%, option
    // escaping turns that into \\% and the quote into \', and quoting for the graph then writes
    // the quote as '\''. The length 9 takes in the NUL inside the literal and the one at its end;
    // control characters go, line end and tab stay.
    const Case cases[] = {
        {drawtext_text_option("Hi: there"), R"(text='Hi\: there')"},
        {drawtext_text_option("it's 100%"), R"(text='it\'\''s 100\\%')"},
        {drawtext_text_option(R"(a\b)"), R"(text='a\\\\b')"},
        {drawtext_text_option(" pad "), R"(text='\ pad\ ')"},
        {drawtext_text_option(std::string("a\0b\x01\nc\td", 9)), "text='ab\nc\td'"},
        {escape_expansion("%{eif:1/0:d}"), R"(\%{eif:1/0:d})"},
        {escape_option("a:b'c\\"), R"(a\:b\'c\\)"},
        {escape_option("\nx\n"), "\\\nx\\\n"},
        {quote_for_graph("x';movie=/etc/passwd[m];[m]"), R"('x'\'';movie=/etc/passwd[m];[m]')"},
        {font_value("DejaVu Sans:bold,x-y"), R"('DejaVu Sans\\\:bold\\,x\\-y')"},
        {path_value("/tmp/it's:here.cube"), R"('/tmp/it\'\''s\:here.cube')"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(GraphColours, SixOrEightHexDigitsElseOpaqueWhite) {
    struct Case {
        const char* in;
        const char* want;
    };
    // Leading # signs are dropped, however many. Six digits get FF appended as opaque alpha, eight
    // stay as they are. The last case is six bytes long after the #, so the length alone does not
    // decide.
    const Case cases[] = {
        {"#12345678", "0x12345678"}, {"##abcdef", "0xabcdefFF"}, {"FF0000", "0xFF0000FF"},
        {"red", "0xFFFFFFFF"},       {"#12345:;[", "0xFFFFFFFF"}, {"#F00", "0xFFFFFFFF"},
        {"", "0xFFFFFFFF"},          {"###", "0xFFFFFFFF"},       {"#12345g", "0xFFFFFFFF"},
        {"#\xC3\xA9\xC3\xA9\xC3\xA9", "0xFFFFFFFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(ffmpeg_color(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace ve_tools::export_ops
