/*
 * Pins down the editor's pure layout arithmetic: row heights by name, panel sizes after a drag,
 * and percentage labels. Each test calls free functions with literal inputs and shares no state
 * with the others, so order does not matter. Doubles are compared exactly, so a change in rounding
 * fails here.
 */
#include "shell/uikit/percent_text.hpp"
#include "timeline/editor/resize_rules.hpp"
#include "timeline/editor/track_height.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::timeline {
namespace {

TEST(TrackHeight, CompactAndTallScaleTheNormalRowAnythingElseIsNormal) {
    EXPECT_EQ(trackHeightFor("compact"), 41.76);
    EXPECT_EQ(trackHeightFor("tall"), 58 * 1.4);
    // The exact double that 58 * 1.4 gives, just under 81.2; rounding the height would break it.
    EXPECT_EQ(trackHeightFor("tall"), 81.19999999999999);
    for (const char* other : {"normal", "", "TALL", "Compact", " tall"}) EXPECT_EQ(trackHeightFor(other), 58) << other;
}

TEST(ResizeRules, SidePanelsAndTimelineStayInTheirRanges) {
    struct Case {
        double base, move;
        PanelSide side;
        double expected;
    };
    // The left panel adds the move and the right one subtracts it, then the result is held in 220
    // to 520: right 300 - (-100) = 400. The last two rows start outside the range and are pulled
    // in.
    const Case sides[] = {
        {300, 400, PanelSide::left, 520},   {300, -1000, PanelSide::left, 220}, {300, 50, PanelSide::left, 350},
        {300, -100, PanelSide::right, 400}, {300, 400, PanelSide::right, 220},  {900, 1, PanelSide::left, 520},
        {150, 0, PanelSide::left, 220},
    };
    for (const auto& c : sides) {
        EXPECT_EQ(sideWidthAfterDrag(c.base, c.move, c.side), c.expected) << c.base << " " << c.move;
    }
    // Dragging up is negative and makes the timeline taller: 320 + 500 = 820, held at 560.
    EXPECT_EQ(timelineHeightAfterDrag(320, -500), 560);
    EXPECT_EQ(timelineHeightAfterDrag(320, 500), 180);
    EXPECT_EQ(timelineHeightAfterDrag(320, -40), 360);
}

TEST(ResizeRules, ATranslationThatIsNotANumberMovesNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(sideWidthAfterDrag(300, nan, PanelSide::left), 300);
    // Infinity counts as no move, not as a drag to the limit, which would give 220.
    EXPECT_EQ(sideWidthAfterDrag(300, inf, PanelSide::right), 300);
    EXPECT_EQ(timelineHeightAfterDrag(320, -inf), 320);
}

TEST(PercentText, TheFractionIsDroppedAfterTheMultiplicationAndHeldInRange) {
    struct Case {
        const char* prefix;
        double fraction;
        const char* expected;
    };
    // 0.29 * 100 is slightly below 29 in doubles, so dropping the fraction gives 28. Infinity ends
    // at 100, but NaN gives 0.
    const Case cases[] = {
        {"Exporting ", 0.999, "Exporting 99%"},
        {"Exporting ", 0.29, "Exporting 28%"},
        {"Exporting ", std::numeric_limits<double>::quiet_NaN(), "Exporting 0%"},
        {"Exporting ", 2, "Exporting 100%"},
        {"Exporting ", -0.5, "Exporting 0%"},
        {"Exporting ", std::numeric_limits<double>::infinity(), "Exporting 100%"},
        {"Exporting ", 1, "Exporting 100%"},
        {"Demo ", 0.426, "Demo 42%"},
        {"Demo ", 0, "Demo 0%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::uikit::percentText(QString::fromLatin1(c.prefix), c.fraction).toStdString(), c.expected)
            << c.fraction;
    }
}

}  // namespace
}  // namespace kestrova::timeline
