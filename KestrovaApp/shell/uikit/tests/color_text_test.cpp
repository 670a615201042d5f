/*
 * Checks colour text in both directions: which texts parse and to what bytes, how components are
 * rounded, clamped or replaced when written, and that a written colour parses back to exactly the
 * same value. Tables drive the first and third tests, with a trace naming the failing row.
 */
#include "shell/uikit/color_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace uikit = kestrova::shell::uikit;

namespace {

struct ParseCase {
    std::string text;
    std::optional<std::array<int, 4>> bytes;  // red, green, blue, opacity; none = invalid
};

// Rounding back to whole bytes lets the table state plain integers and hides any tiny error from
// the division by 255.
std::array<int, 4> bytesOf(const uikit::Rgba& c) {
    return {static_cast<int>(std::lround(c.red * 255)), static_cast<int>(std::lround(c.green * 255)),
            static_cast<int>(std::lround(c.blue * 255)), static_cast<int>(std::lround(c.opacity * 255))};
}

TEST(ColorText, ParsesOnlyWellFormedText) {
    const ParseCase cases[] = {
        {"#ff8800", std::array{255, 136, 0, 255}},
        {" \t#ff8800 \t", std::array{255, 136, 0, 255}},
        {"ff8800", std::array{255, 136, 0, 255}},
        {"#FF8800", std::array{255, 136, 0, 255}},
        {"#FF880080", std::array{255, 136, 0, 128}},
        {"#+12345", std::array{0x01, 0x23, 0x45, 255}},
        {"\n#ff8800", std::nullopt},
        {"#ff8800\n", std::nullopt},
        {"##ff8800", std::nullopt},
        {"#fff", std::nullopt},
        {"#12345", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"  ", std::nullopt},
        {"#12345G", std::nullopt},
        {"#-12345", std::nullopt},
        {"#+", std::nullopt},
        {"#++1234", std::nullopt},
        {"#ff 8800", std::nullopt},
        {"#ff88zz", std::nullopt},  // the whole rest must be digits, not just a prefix
        {"#0x1234", std::nullopt},
        {"#ff880080ff", std::nullopt},
        {"#1234567890abcdef0", std::nullopt},  // overflows 64 bits
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        auto colour = uikit::parseColorText(c.text);
        // Stops the test on a mismatch, so the bytes below are compared only when both sides hold
        // a value.
        ASSERT_EQ(colour.has_value(), c.bytes.has_value());
        if (colour) {
            EXPECT_EQ(bytesOf(*colour), *c.bytes);
        }
    }
}

TEST(ColorText, ComponentsAreExactFractionsOfBytes) {
    auto colour = uikit::parseColorText("#FF880080");
    ASSERT_TRUE(colour);
    // Compared without tolerance: the parser does the same division by 255.0, so the results are
    // bit for bit equal.
    EXPECT_EQ(colour->red, 1.0);
    EXPECT_EQ(colour->green, 136 / 255.0);
    EXPECT_EQ(colour->blue, 0.0);
    EXPECT_EQ(colour->opacity, 128 / 255.0);
}

TEST(ColorText, WritesUpperCaseDigits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct WriteCase {
        uikit::Rgba colour;
        bool opacity;
        std::string text;
    };
    // Besides plain colours, the rows cover a component halfway between two bytes, values outside
    // 0…1, and NaN or infinity in different channels, opacity included, where the whole colour
    // must turn black.
    const WriteCase cases[] = {
        {*uikit::parseColorText("#ff8800"), false, "#FF8800"},
        {*uikit::parseColorText("#ff8800"), true, "#FF8800FF"},
        {{0.5, 0.5, 0.5, 1}, false, "#808080"},  // 127.5 rounds away from zero
        {*uikit::parseColorText("#FF880080"), true, "#FF880080"},
        {*uikit::parseColorText("#FF880080"), false, "#FF8800"},
        {{1.2, -0.1, 0.5, 1}, false, "#FF0080"},
        {{1.2, -0.1, 0.5, 7}, true, "#FF0080FF"},
        {{nan, 0.5, 0.5, 1}, false, "#000000"},
        {{0.5, 0.5, nan, 1}, true, "#000000FF"},
        {{0.5, inf, 0.5, 1}, false, "#000000"},
        {{0.5, 0.5, 0.5, nan}, true, "#000000FF"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(uikit::hexString(c.colour, c.opacity), c.text);
    }
}

TEST(ColorText, EveryByteSurvivesARoundTrip) {
    for (int v = 0; v < 256; ++v) {
        // 7 and 13 are odd, so multiplying by them modulo 256 still visits every byte once. The
        // channels mostly differ within one colour, so swapped channels would show.
        uikit::Rgba colour{v / 255.0, (255 - v) / 255.0, (v * 7 % 256) / 255.0, (v * 13 % 256) / 255.0};
        std::string text = uikit::hexString(colour, true);
        auto back = uikit::parseColorText(text);
        ASSERT_TRUE(back) << text;
        // Exact equality holds because v / 255.0 rounds back to v when written and is divided by
        // 255.0 again when read.
        EXPECT_EQ(*back, colour) << text;
    }
}

}  // namespace
