/*
 * Checks the strings that describe a canvas, namely its reduced ratio, size, frame rate and the
 * line joining ratio and rate, together with the preset lists. The ratio cases run as a
 * parameterised suite, one test per row, and the rest are direct calls. Zero, negative and
 * non-finite inputs have fixed expected strings too, so a change in how they read fails here.
 */
#include "inspectors/canvas_texts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace kestrova::inspectors {
namespace {

struct RatioCase {
    std::int64_t width;
    std::int64_t height;
    std::string text;
};

class AspectLabel : public ::testing::TestWithParam<RatioCase> {};

TEST_P(AspectLabel, ReadsTheRatioInLowestTerms) {
    EXPECT_EQ(aspectLabel(GetParam().width, GetParam().height), GetParam().text);
}

// Its magnitude has no positive 64-bit counterpart, so negating it or dividing it by -1 would
// overflow. The last ratio case pairs it with -1 for that reason.
constexpr std::int64_t i64min = std::numeric_limits<std::int64_t>::min();

// 1920 and 1080 share the divisor 120, which gives 16:9. When one side is zero the other is the
// divisor, so 1000 by 0 reads "1:0"; when both are zero there is nothing to divide by and they
// stay as they are. 4294967295 does not fit in 32 bits, so narrowing a side would show.
INSTANTIATE_TEST_SUITE_P(
    Cases, AspectLabel,
    ::testing::Values(RatioCase{1920, 1080, "16:9"}, RatioCase{3840, 2160, "16:9"}, RatioCase{2560, 1440, "16:9"},
                      RatioCase{1280, 720, "16:9"}, RatioCase{1080, 1920, "9:16"}, RatioCase{1080, 1080, "1:1"},
                      RatioCase{1000, 0, "1:0"}, RatioCase{0, 0, "0:0"}, RatioCase{0, 720, "0:1"},
                      RatioCase{4294967295, 1, "4294967295:1"}, RatioCase{4294967295, 4294967295, "1:1"},
                      // Signed Euclid: a negative divisor is not used, the sides stay as they are.
                      RatioCase{-1920, 1080, "-1920:1080"}, RatioCase{i64min, -1, "-9223372036854775808:-1"}));

TEST(CanvasTexts, SizeRateAndTheirLine) {
    EXPECT_EQ(sizeText(1920, 1080), "1920 \u00D7 1080");
    EXPECT_EQ(rateText(30), "30 fps");
    // The fraction is cut, not rounded to 30.
    EXPECT_EQ(rateText(29.97), "29 fps");
    EXPECT_EQ(rateText(std::nan("")), "\u2014");
    EXPECT_EQ(rateText(std::numeric_limits<double>::infinity()), "\u2014");
    EXPECT_EQ(ratioAndRate(1920, 1080, 30), "16:9  \u00B7  30 fps");
}

TEST(CanvasTexts, MenusListPresetsAndRatesInOrder) {
    const char* labels[] = {"3840 \u00D7 2160", "2560 \u00D7 1440", "1920 \u00D7 1080",
                            "1280 \u00D7 720",  "1080 \u00D7 1920", "1080 \u00D7 1080"};
    // Must stop the test on a mismatch, because the loop uses the preset count to index the six
    // labels.
    ASSERT_EQ(resPresets.size(), 6u);
    for (std::size_t i = 0; i < resPresets.size(); ++i) {
        EXPECT_EQ(resPresets[i].label, labels[i]);
        // The label is stored apart from the width and height, so this keeps the two from drifting
        // apart.
        EXPECT_EQ(sizeText(resPresets[i].width, resPresets[i].height), labels[i]);
    }
    EXPECT_EQ(frameRateChoices, (std::array<int, 4>{24, 25, 30, 60}));
}

}  // namespace
}  // namespace kestrova::inspectors
