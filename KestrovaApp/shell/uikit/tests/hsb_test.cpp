/*
 * Checks the conversion between RGB and HSB in both directions. Colours start or end as hex text,
 * so parseColorText and hexString take part in each test. Hue, saturation, brightness and opacity
 * run from 0 to 1.
 */
#include "shell/uikit/color_text.hpp"
#include "shell/uikit/hsb.hpp"

#include <gtest/gtest.h>

namespace uikit = kestrova::shell::uikit;

namespace {

TEST(Hsb, OrangeHasHueOf32Degrees) {
    uikit::Hsb hsb = uikit::rgbToHsb(*uikit::parseColorText("#FF8800"));
    // Green is 0x88 = 136, so the hue is 136 / 255 of a 60 degree sector, which is 32 degrees.
    EXPECT_NEAR(hsb.hue, 32.0 / 360.0, 1e-9);
    EXPECT_EQ(hsb.saturation, 1);
    EXPECT_EQ(hsb.brightness, 1);
    EXPECT_EQ(hsb.opacity, 1);
}

TEST(Hsb, PrimaryHuesAndGreys) {
    struct Case {
        uikit::Hsb hsb;
        const char* text;
    };
    // Hue 1 wraps to red like hue 0. Grey 0.5 * 255 = 127.5 rounds up to 0x80.
    const Case cases[] = {
        {{0, 1, 1, 1}, "#FF0000"},       {{1.0 / 6, 1, 1, 1}, "#FFFF00"}, {{1.0 / 3, 1, 1, 1}, "#00FF00"},
        {{0.5, 1, 1, 1}, "#00FFFF"},     {{2.0 / 3, 1, 1, 1}, "#0000FF"}, {{5.0 / 6, 1, 1, 1}, "#FF00FF"},
        {{1, 1, 1, 1}, "#FF0000"},       {{0.3, 0, 0.5, 1}, "#808080"},   {{0.7, 0.8, 0, 1}, "#000000"},
        {{0.3333333, 1, 1, 1}, "#00FF00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(uikit::hexString(uikit::hsbToRgb(c.hsb), false), c.text);
    }
}

TEST(Hsb, ConversionRoundTrips) {
    for (const char* text : {"#FF8800", "#123456", "#ABCDEF", "#7F7F7F", "#00FF80", "#FF0080"}) {
        SCOPED_TRACE(text);
        uikit::Hsb hsb = uikit::rgbToHsb(*uikit::parseColorText(text));
        EXPECT_EQ(uikit::hexString(uikit::hsbToRgb(hsb), false), text);
    }
}

TEST(Hsb, OpacityPassesThrough) {
    uikit::Hsb hsb = uikit::rgbToHsb(*uikit::parseColorText("#FF880080"));
    EXPECT_EQ(uikit::hexString(uikit::hsbToRgb(hsb), true), "#FF880080");
}

}  // namespace
