/*
 * Pins the arithmetic between a slider's value, its fraction of the range and its knob position,
 * with no widget involved. Most cases use a strip 200 wide and a range of 0 to 10; the picker
 * track has its own functions and a width of 224.
 */
#include "shell/uikit/slider_geometry.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace uikit = kestrova::shell::uikit;

namespace {

TEST(SliderGeometry, FractionIsClampedAndNaNIsZero) {
    // Comparisons with NaN are false, so clamping alone need not catch it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value, expected;
    };
    for (Case c : {Case{2.5, 0.25}, Case{12, 1}, Case{-3, 0}, Case{nan, 0}, Case{0, 0}, Case{10, 1}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(uikit::sliderFraction(c.value, 0, 10), c.expected);
    }
}

TEST(SliderGeometry, KnobStaysInsideTheStrip) {
    EXPECT_EQ(uikit::sliderFraction(5, 0, 10) * 200, 100);
    // The knob is 13 wide: 100 - 6.5 = 93.5. At 0.01 the result 2 - 6.5 is negative and is held at
    // 0.
    EXPECT_EQ(uikit::sliderKnobLeading(200, uikit::sliderFraction(5, 0, 10)), 93.5);
    EXPECT_EQ(uikit::sliderKnobLeading(200, 0), 0);
    EXPECT_EQ(uikit::sliderKnobLeading(200, 1), 187);
    EXPECT_EQ(uikit::sliderKnobLeading(200, 0.01), 0);
}

TEST(SliderGeometry, DragSetsTheValueWithoutSteps) {
    EXPECT_DOUBLE_EQ(uikit::sliderValueAt(50, 200, 0, 10), 2.5);
    EXPECT_EQ(uikit::sliderValueAt(-40, 200, 0, 10), 0);
    EXPECT_EQ(uikit::sliderValueAt(400, 200, 0, 10), 10);
    // An empty range still moves, by at most its minimum span.
    EXPECT_DOUBLE_EQ(uikit::sliderValueAt(200, 200, 5, 5), 5.0001);
    EXPECT_EQ(uikit::sliderValueAt(0, 200, 5, 5), 5);
    EXPECT_EQ(uikit::sliderValueAt(10, 0, 0, 10), 0);  // a strip not laid out yet
}

TEST(SliderGeometry, PickerTrackKnobCentre) {
    // The centre keeps 8 from either end, so fraction 1 gives 224 - 8 = 216.
    EXPECT_EQ(uikit::trackKnobCentre(224, 0), 8);
    EXPECT_EQ(uikit::trackKnobCentre(224, 0.5), 112);
    EXPECT_EQ(uikit::trackKnobCentre(224, 1), 216);
    EXPECT_EQ(uikit::dragFraction(224.0 / 3, 224), 224.0 / 3 / 224);
    EXPECT_EQ(uikit::dragFraction(-10, 224), 0);
    EXPECT_EQ(uikit::dragFraction(500, 224), 1);
}

}  // namespace
