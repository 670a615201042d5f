#include "ve_core/json/number_format.hpp"
#include "ve_core/json/reader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace ve_core::json {
namespace {

TEST(FloatText, SixtyFourBitForms) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {100000.0, "100000.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {-2.5, "-2.5"},
        {1.5e300, "1.5e+300"},
        {24.0, "24.0"},
        {29.97, "29.97"},
        {2.5e-7, "2.5e-7"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {123456.789, "123456.789"},
        {18446744073709551616.0, "1.8446744073709552e+19"},
        {5e-324, "5e-324"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(format_f64(v), text) << text;
}

TEST(FloatText, ThirtyTwoBitForms) {
    const std::pair<float, const char*> cases[] = {
        {1.25f, "1.25"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e+13"},
        {0.000001f, "0.000001"},
        {0.0000001f, "1e-7"},
        {0.1f, "0.1"},
        {3.4028235e38f, "3.4028235e+38"},
        {-0.0f, "-0.0"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(format_f32(v), text) << text;
}

TEST(FloatText, NonFiniteIsNullAtBothWidths) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(format_f64(std::nan("")), "null");
    EXPECT_EQ(format_f64(inf), "null");
    EXPECT_EQ(format_f64(-inf), "null");
    EXPECT_EQ(format_f32(std::nanf("")), "null");
    EXPECT_EQ(format_f32(static_cast<float>(inf)), "null");
    EXPECT_EQ(format_f32(static_cast<float>(-inf)), "null");
}

TEST(FloatText, PlainFormForMessagesNeverUsesAnExponent) {
    EXPECT_EQ(format_float_plain(1.0), "1.0");
    EXPECT_EQ(format_float_plain(1e-7), "0.0000001");
    EXPECT_EQ(format_float_plain(18446744073709551616.0), "18446744073709552000.0");
    EXPECT_EQ(format_float_plain(-9223372036854775808.0), "-9223372036854776000.0");
    EXPECT_EQ(format_float_plain(-0.0), "-0.0");
}

TEST(FloatText, RandomBitPatternsRoundTripAtBothWidths) {
    std::mt19937_64 rng(20261213);
    int checked64 = 0;
    int checked32 = 0;
    for (int i = 0; i < 1'000'000; ++i) {
        std::uint64_t bits = rng();
        double d = std::bit_cast<double>(bits);
        if (std::isfinite(d)) {
            std::string text = format_f64(d);
            Reader r(text);
            auto back = r.read_f64();
            ASSERT_TRUE(back.has_value()) << text;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), bits) << text;
            ++checked64;
        }
        std::uint32_t bits32 = static_cast<std::uint32_t>(bits >> 32);
        float f = std::bit_cast<float>(bits32);
        if (std::isfinite(f)) {
            std::string text = format_f32(f);
            Reader r(text);
            auto back = r.read_f32();
            ASSERT_TRUE(back.has_value()) << text;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), bits32) << text;
            ++checked32;
        }
    }
    EXPECT_GT(checked64, 990'000);
    EXPECT_GT(checked32, 990'000);
}

TEST(IntegerText, SignedHundredTwentyEightBitExtremes) {
    __int128 max = static_cast<__int128>((static_cast<unsigned __int128>(1) << 127) - 1);
    EXPECT_EQ(format_i128(max), "170141183460469231731687303715884105727");
    EXPECT_EQ(format_i128(-max - 1), "-170141183460469231731687303715884105728");
    EXPECT_EQ(format_i128(0), "0");
    EXPECT_EQ(format_i128(-5), "-5");
}

}  // namespace
}  // namespace ve_core::json
