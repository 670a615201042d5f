/*
 * Runs each row of a table through both flow functions, since measuring and placing apply the wrap
 * rule separately and must agree on the rows. A second test moves the origin.
 */
#include "shell/uikit/flow.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace uikit = kestrova::shell::uikit;

namespace {

constexpr double open = std::numeric_limits<double>::infinity();
constexpr uikit::FlowSpacing gaps{8, 6};

struct FlowCase {
    const char* name;
    std::vector<uikit::FlowSize> children;
    double width;
    std::vector<uikit::FlowPoint> frames;
    uikit::FlowSize measured;
};

TEST(Flow, MeasuresAndPlacesTheSameRows) {
    // At width 100 the second child ends at 88. The third would start at 96 and end at 126, so it
    // wraps to y = 30 + 6 = 36, giving a measured size of 88 by 46.
    const std::vector<uikit::FlowSize> three{{40, 20}, {40, 30}, {30, 10}};
    const FlowCase cases[] = {
        {"wraps the third child", three, 100, {{0, 0}, {48, 0}, {0, 36}}, {88, 46}},
        {"exact fit stays on the row", three, 88, {{0, 0}, {48, 0}, {0, 36}}, {88, 46}},
        {"one short of a fit wraps", three, 87.5, {{0, 0}, {0, 26}, {48, 26}}, {78, 56}},
        {"over-wide child sits alone", {{80, 10}, {20, 10}}, 50, {{0, 0}, {0, 16}}, {50, 26}},
        {"no children", {}, 100, {}, {0, 0}},
        {"open width is one row", three, open, {{0, 0}, {48, 0}, {96, 0}}, {126, 30}},
        {"shorter children stay at the top", {{10, 5}, {10, 40}, {90, 5}}, 60, {{0, 0}, {18, 0}, {0, 46}}, {60, 51}},
    };
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uikit::flowMeasure(c.children, c.width, gaps), c.measured);
        EXPECT_EQ(uikit::flowPlace(c.children, {0, 0}, c.width, gaps), c.frames);
    }
}

TEST(Flow, PlacesFromTheBoundsOrigin) {
    const std::vector<uikit::FlowSize> three{{40, 20}, {40, 30}, {30, 10}};
    // The same rows shifted by (10, 5): 10 + 40 + 8 = 58 across, and 5 + 30 + 6 = 41 down.
    std::vector<uikit::FlowPoint> expected{{10, 5}, {58, 5}, {10, 41}};
    EXPECT_EQ(uikit::flowPlace(three, {10, 5}, 100, gaps), expected);
}

}  // namespace
