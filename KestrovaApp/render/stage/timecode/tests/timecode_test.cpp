/*
 * Runs one text comparison over a table of times that covers rounding, negative input, NaN and
 * values at or past the upper limit.
 */
#include "render/timecode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

struct TimecodeCase {
    double seconds;
    std::string text;
};

class TimecodeText : public ::testing::TestWithParam<TimecodeCase> {};

TEST_P(TimecodeText, ReadsMinutesSecondsAndHundredths) {
    EXPECT_EQ(kestrova::render::timecode(GetParam().seconds), GetParam().text);
}

constexpr double inf = std::numeric_limits<double>::infinity();

// 65.237 s is 6523.7 hundredths, rounded to 6524, so 1:05.24. The three largest inputs read as
// 10^12 s, or 10^14 hundredths: 16666666666 whole minutes with 4000 hundredths left, hence 40.00.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimecodeText,
    ::testing::Values(TimecodeCase{0, "0:00.00"}, TimecodeCase{59.999, "1:00.00"},
                      TimecodeCase{61.234, "1:01.23"}, TimecodeCase{0.005, "0:00.01"},
                      TimecodeCase{3725.5, "62:05.50"}, TimecodeCase{65.237, "1:05.24"},
                      TimecodeCase{59.996, "1:00.00"}, TimecodeCase{5, "0:05.00"},
                      TimecodeCase{-1, "0:00.00"}, TimecodeCase{-inf, "0:00.00"},
                      TimecodeCase{std::nan(""), "0:00.00"},
                      TimecodeCase{inf, "16666666666:40.00"},
                      TimecodeCase{1e12, "16666666666:40.00"},
                      TimecodeCase{1e300, "16666666666:40.00"}));

}  // namespace
