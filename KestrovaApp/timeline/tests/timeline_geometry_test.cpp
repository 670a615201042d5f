/*
 * Checks the timeline's layout arithmetic on plain numbers, with no editor or window. Most cases
 * are tables of inputs and the result expected, and a failed row prints its input. The functions
 * under test build on shared figures: a drawing window from one feeds the ruler's ticks, and the
 * zoom limits bound both the buttons and the slider. Where a result is optional, an empty one
 * means that nothing should move.
 */
#include "timeline/has_selection.hpp"
#include "timeline/ruler_ticks.hpp"
#include "timeline/timeline_geometry.hpp"
#include "timeline/zoom_steps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace kestrova::timeline {
namespace {

// NaN never compares equal, even to itself, so it serves as input here and the expected values are
// ordinary numbers or nullopt.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(ContentWidth, TenSecondsAtLeastAndNeverNarrowerThanTheLanes) {
    struct Case {
        double lanes, duration, pps, width;
    };
    // With 612 points of lanes and no clips, 10 * 70 + 40 = 740 wins. At 2 points per second the
    // same sum is 60, which the least width of 80 overrides. A NaN duration counts as none.
    for (const Case& c : {Case{612, 0, 70, 740}, Case{1512, 0, 70, 1512}, Case{612, 30, 70, 2140},
                          Case{20, 0, 2, 80}, Case{612, nan, 70, 740}, Case{nan, 0, 70, 740}}) {
        EXPECT_EQ(contentWidth(c.lanes, c.duration, c.pps), c.width) << c.lanes << " " << c.duration;
    }
}

TEST(ViewportWidth, TheGutterIsTakenOffAndEightyIsTheLeast) {
    // The gutter is 88 points: 1000 - 88 = 912, while 100 - 88 = 12 is raised to 80.
    EXPECT_EQ(viewportWidth(1000), 912);
    EXPECT_EQ(viewportWidth(100), 80);
    EXPECT_EQ(viewportWidth(nan), 80);
}

TEST(DrawingWindow, TheVisibleRangeWidenedByTheMarginFromZeroOn) {
    auto w = drawingWindow(6000, 800);
    // The margin is 280 on both sides: 6000 - 280 = 5720 and 800 + 2 * 280 = 1360. At origin 0 the
    // start is held at 0 but the width stays 1360.
    EXPECT_EQ(w.start, 5720);
    EXPECT_EQ(w.width, 1360);
    w = drawingWindow(0, 800);
    EXPECT_EQ(w.start, 0);
    EXPECT_EQ(w.end(), 1360);
    w = drawingWindow(nan, inf);
    EXPECT_EQ(w.start, 0);
    // Neither value is usable, so both count as 0 and just the two margins remain.
    EXPECT_EQ(w.width, 560);
}

TEST(ScrollQuantising, SixtyPointStepsNeverBelowZero) {
    struct Case {
        double origin, q;
    };
    for (const Case& c : {Case{0, 0}, Case{29, 0}, Case{31, 60}, Case{90, 120}, Case{570, 600}, Case{640, 660},
                          Case{-100, 0}, Case{nan, 0}, Case{6'480'000, 6'480'000}}) {
        EXPECT_EQ(quantiseScrollX(c.origin), c.q) << c.origin;
    }
}

TEST(FollowingThePlayhead, JumpsToAQuarterOnlyWhenWithinFortyPointsOfAnEdge) {
    struct Case {
        double origin, visible, playheadX, document;
        std::optional<double> target;
    };
    // Visible width 800, a 30 s clip at 70 points per second: the document is 2,140 wide.
    const Case cases[] = {
        {0, 800, 11 * 70, 2140, 570},           // past the right inset
        {0, 800, 10.8 * 70, 2140, std::nullopt},  // 756 is still 40 inside
        {570, 800, 0.5 * 70, 2140, 0},          // back to the start
        {0, 800, 29.9 * 70, 2140, 1340},        // held at the document's end
        {0, 800, 39, 2140, std::nullopt},       // the target would not move
        {0, 1, 500, 2140, std::nullopt},        // too narrow to tell
        {nan, 800, 770, 2140, std::nullopt},
    };
    // A jump puts the playhead a quarter of the way in: 770 - 800 / 4 = 570. At 29.9 s that would
    // be 1893, so it is held to 2140 - 800 = 1340.
    for (const auto& c : cases) {
        EXPECT_EQ(followTarget(c.origin, c.visible, c.playheadX, c.document), c.target) << c.playheadX;
    }
}

TEST(ClampAfterZoom, PullsTheOriginIntoTheNewRange) {
    // Zooming out from 70 to 46.67 with a 30 s clip: the document shrinks to 1,440.
    const double document = 30 * (70 / 1.5) + 40;
    // The furthest origin is now 1440 - 800 = 640. An origin 0.4 past it is close enough to be
    // left alone.
    EXPECT_EQ(clampOriginAfterZoom(1340, 800, document), 640);
    EXPECT_EQ(clampOriginAfterZoom(600, 800, document), std::nullopt);
    EXPECT_EQ(clampOriginAfterZoom(640.4, 800, document), std::nullopt);
    EXPECT_EQ(clampOriginAfterZoom(1340, 1, document), std::nullopt);
}

TEST(ClipBody, OnePointInTwoNarrowerAtLeastTwelve) {
    EXPECT_EQ(clipBodyX(2, 70), 141);
    EXPECT_EQ(clipBodyWidth(2, 70), 138);
    // 0.01 s is under one point wide, so the minimum of 12 keeps the clip visible.
    EXPECT_EQ(clipBodyWidth(0.01, 70), 12);
    EXPECT_EQ(clipBodyWidth(nan, 70), 12);
}

TEST(RulerTicks, StepsLabelsAndTheWindowsIndexRange) {
    struct Case {
        double pps, major, minor;
    };
    // The major step is the shortest that spans at least 80 points: 1 s at 80, but 2 s at 79.9. A
    // minor step is a fifth of it.
    for (const Case& c : {Case{70, 2, 0.4}, Case{600, 1, 0.2}, Case{2, 60, 12}, Case{80, 1, 0.2}, Case{79.9, 2, 0.4},
                          Case{nan, 3600, 720}}) {
        const auto ticks = rulerTicks(c.pps, 0, 1360);
        EXPECT_EQ(ticks.major, c.major) << c.pps;
        EXPECT_DOUBLE_EQ(ticks.minor, c.minor) << c.pps;
    }

    auto ticks = rulerTicks(70, drawingWindow(6000, 800).start, drawingWindow(6000, 800).width);
    // Ticks are 28 points apart. 5720 / 28 = 204.3 rounds down and 7080 / 28 = 252.9 rounds up, so
    // the range covers the window's edges.
    EXPECT_EQ(ticks.first, 204);
    EXPECT_EQ(ticks.last, 253);
    QStringList labels;
    for (auto i = ticks.first; i <= ticks.last; ++i) {
        if (isMajorTick(i)) labels << rulerLabel(i, ticks.minor);
    }
    EXPECT_EQ(labels.first(), QStringLiteral("1:22"));
    EXPECT_EQ(labels.last(), QStringLiteral("1:40"));
    // Majors are the multiples of five, 205 to 250, which makes ten: 205 * 0.4 = 82 s reads 1:22.
    EXPECT_EQ(labels.size(), 10);

    ticks = rulerTicks(70, 0, 1360);
    EXPECT_EQ(rulerLabel(0, ticks.minor), QStringLiteral("0:00"));
    EXPECT_EQ(rulerLabel(5, ticks.minor), QStringLiteral("0:02"));
    EXPECT_EQ(rulerLabel(10, ticks.minor), QStringLiteral("0:04"));
    ticks = rulerTicks(2, 0, 1360);
    EXPECT_EQ(rulerLabel(5, ticks.minor), QStringLiteral("1:00"));
    EXPECT_EQ(rulerLabel(10, ticks.minor), QStringLiteral("2:00"));
    EXPECT_EQ(minutesSecondsText(3725), QStringLiteral("62:05"));

    ticks = rulerTicks(70, nan, 1360);
    // An empty range, so a loop from first to last runs no turn.
    EXPECT_LT(ticks.last, ticks.first);
}

TEST(Zoom, ButtonsStepByHalfAndStopAtTheLimits) {
    EXPECT_EQ(zoomOut(2.5), 2);
    EXPECT_EQ(zoomIn(500), 600);
    double z = 70;
    for (int i = 0; i < 5; ++i) z = *zoomIn(z);
    EXPECT_EQ(z, 531.5625);
    EXPECT_EQ(zoomIn(z), 600);
    EXPECT_EQ(zoomIn(nan), std::nullopt);
    EXPECT_EQ(zoomOut(inf), std::nullopt);
}

TEST(Zoom, TheSliderMapsOntoTwoToSixHundredExponentially) {
    EXPECT_EQ(zoomFromSlider(0), 2);
    EXPECT_NEAR(*zoomFromSlider(1), 600, 1e-9);
    // The curve is 2 * 300^v, so the middle is the geometric mean, the root of 2 * 600, and not
    // 301.
    EXPECT_NEAR(*zoomFromSlider(0.5), 34.641, 0.001);
    EXPECT_NEAR(sliderFromZoom(70), 0.6233, 0.0001);
    EXPECT_EQ(sliderFromZoom(2), 0);
    EXPECT_EQ(sliderFromZoom(600), 1);
    EXPECT_EQ(zoomFromSlider(nan), std::nullopt);
    EXPECT_EQ(zoomFromSlider(-3), 2);
    for (double v : {0.1, 0.37, 0.9}) EXPECT_NEAR(sliderFromZoom(*zoomFromSlider(v)), v, 1e-12);
}

}  // namespace
}  // namespace kestrova::timeline
