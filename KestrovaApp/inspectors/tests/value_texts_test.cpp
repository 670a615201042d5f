/*
 * Pins the exact strings that valueText and stepperText give and checks the propertySliders table
 * behind them. The parameterised cases look their row up with findSlider, so they test the format
 * chosen for a row together with the formatting itself. The plain tests loop over the whole table
 * for non-finite and huge input, so a new row is covered there without a new case.
 */
#include "inspectors/value_texts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kestrova::inspectors {
namespace {

struct TextCase {
    InspectorKind inspector;
    const char* label;
    double value;
    std::string text;
};

class SliderValueText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SliderValueText, ReadsAsTheRowShowsIt) {
    const TextCase& c = GetParam();
    const PropertySlider* slider = findSlider(c.inspector, c.label);
    // Stops here on a missing row, because the next line dereferences the pointer.
    ASSERT_NE(slider, nullptr) << c.label;
    EXPECT_EQ(valueText(slider->text, c.value), c.text) << c.label << " " << c.value;
}

using K = InspectorKind;
// Fractions are cut toward zero, not rounded: 47.9 reads 47 and 0.999 reads 99%. Volume turns to
// "muted" between -59.4 and -59.5, and Pan leaves "center" between 0.015 and 0.02. Hue is scaled
// by 180, so 0.5 reads +90, and a Brightness of 0 still carries its plus sign.
INSTANTIATE_TEST_SUITE_P(
    Rows, SliderValueText,
    ::testing::Values(
        TextCase{K::text, "Size", 12.9, "12"}, TextCase{K::text, "Size", 47.9, "47"},
        TextCase{K::text, "Outline width", 3, "3.0"}, TextCase{K::audio, "Volume", -59.5, "muted"},
        TextCase{K::audio, "Volume", -60, "muted"}, TextCase{K::audio, "Volume", -59.4, "-59 dB"},
        TextCase{K::audio, "Volume", 6, "6 dB"}, TextCase{K::audio, "Pan", -0.015, "center"},
        TextCase{K::audio, "Pan", 0.015, "center"}, TextCase{K::audio, "Pan", -0.5, "L50"},
        TextCase{K::audio, "Pan", 1, "R100"}, TextCase{K::audio, "Pan", 0.02, "R2"},
        TextCase{K::transform, "Opacity", 0.999, "99%"}, TextCase{K::transform, "Opacity", 0.5, "50%"},
        TextCase{K::transform, "Scale", 1.25, "125%"}, TextCase{K::transform, "Position X", -0.5, "-0.50"},
        TextCase{K::transform, "Position Y", 0.25, "0.25"}, TextCase{K::transform, "Rotation", 45, "45\u00B0"},
        TextCase{K::transform, "Rotation", -180, "-180\u00B0"}, TextCase{K::transform, "Left", 0.1, "10%"},
        TextCase{K::transform, "Bottom", 0.9, "90%"}, TextCase{K::transform, "Speed", 2, "2.00\u00D7"},
        TextCase{K::transform, "In length", 0.5, "0.5s"}, TextCase{K::transform, "Out length", 3, "3.0s"},
        TextCase{K::transform, "Brightness", 0, "+0"}, TextCase{K::transform, "Brightness", 0.2, "+20"},
        TextCase{K::transform, "Brightness", -1, "-100"}, TextCase{K::transform, "Contrast", 1, "100%"},
        TextCase{K::transform, "Saturation", 0, "0%"}, TextCase{K::transform, "Hue", -1, "-180\u00B0"},
        TextCase{K::transform, "Hue", 0.5, "+90\u00B0"}, TextCase{K::transform, "Grayscale", 0.333, "33%"},
        TextCase{K::transform, "Blur", 12.4, "12"}));

TEST(SliderValueText, EveryRowReadsADashForValuesThatAreNotNumbers) {
    for (const PropertySlider& slider : propertySliders) {
        // NaN compares false with everything while infinities order normally, so a range check
        // that stops one can let the other through.
        for (double v : {std::nan(""), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
            EXPECT_EQ(valueText(slider.text, v), "\u2014") << slider.label << " " << v;
        }
    }
}

TEST(SliderValueText, HugeValuesGiveATextWithoutOverflowing) {
    // 1e300 is far outside 64 bits, and converting such a double to an integer is undefined in
    // C++, so the text must stop at the signed 64-bit limits. 9.3e18 lies just past the upper one,
    // about 9.22e18.
    EXPECT_EQ(valueText(ValueText::wholePercent, 1e300), "9223372036854775807%");
    EXPECT_EQ(valueText(ValueText::wholePercent, -1e300), "-9223372036854775808%");
    EXPECT_EQ(valueText(ValueText::wholeNumber, 9.3e18), "9223372036854775807");
    for (const PropertySlider& slider : propertySliders) {
        EXPECT_FALSE(valueText(slider.text, std::numeric_limits<double>::max()).empty()) << slider.label;
        EXPECT_FALSE(valueText(slider.text, -std::numeric_limits<double>::max()).empty()) << slider.label;
    }
}

TEST(SliderTable, HasEveryRowOnceWithARangeAndAField) {
    // Adding or removing a row means changing this count too.
    EXPECT_EQ(propertySliders.size(), 22u);
    for (const PropertySlider& slider : propertySliders) {
        EXPECT_LT(slider.lower, slider.upper) << slider.label;
        EXPECT_FALSE(slider.field.empty()) << slider.label;
        // Compares addresses, so a second row with the same inspector and label fails: the lookup
        // can return only one of them. The loop must therefore take rows by reference.
        EXPECT_EQ(findSlider(slider.inspector, slider.label), &slider) << slider.label;
    }
    // Transform has an Opacity row, so null here shows that the inspector counts in the lookup,
    // not just the label.
    EXPECT_EQ(findSlider(InspectorKind::audio, "Opacity"), nullptr);
    const PropertySlider* hue = findSlider(InspectorKind::transform, "Hue");
    ASSERT_NE(hue, nullptr);
    EXPECT_EQ(hue->lower, -1);
    EXPECT_EQ(hue->upper, 1);
    EXPECT_EQ(hue->field, "hue");
}

TEST(StepperText, TwoDecimalsAndSeconds) {
    // Two decimals, where the "In length" slider shows the same 0.5 as "0.5s".
    EXPECT_EQ(stepperText(0.5), "0.50s");
    EXPECT_EQ(stepperText(1.25), "1.25s");
    EXPECT_EQ(stepperText(0), "0.00s");
    EXPECT_EQ(stepperText(std::nan("")), "\u2014");
    EXPECT_EQ(stepperText(std::numeric_limits<double>::infinity()), "\u2014");
}

}  // namespace
}  // namespace kestrova::inspectors
