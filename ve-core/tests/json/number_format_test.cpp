/*
 * Checks the text made from doubles, floats and 128-bit integers, first against fixed tables and
 * then against independent references. One reference is Reader, which must read the text back to
 * the same bits; the other is std::to_chars, whose shortest digits the text must share. Digits and
 * layout can go wrong separately, so scientific_form strips the layout to compare digits, while
 * laid_out rebuilds the layout from known digits. The random tests use fixed seeds, so a failing
 * value turns up again on the next run.
 */
#include "ve_core/json/number_format.hpp"
#include "ve_core/json/reader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>
#include <cmath>
#include <limits>
#include <random>

namespace ve_core::json {
namespace {

// A double is written plainly while its decimal exponent lies from -5 to 15: 1e15 keeps its zeros
// and 1e16 becomes "1e+16", 0.00001 stays plain and 0.000001 becomes "1e-6".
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

// Floats switch form at other limits, being plain from exponent -6 to 12. The digits are the
// shortest for the float's own width: 1e12f really holds 999999995904 but prints as
// "1000000000000.0".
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

// JSON has no spelling for NaN or the infinities, so null stands in for them, whatever their sign.
TEST(FloatText, NonFiniteIsNullAtBothWidths) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(format_f64(std::nan("")), "null");
    EXPECT_EQ(format_f64(inf), "null");
    EXPECT_EQ(format_f64(-inf), "null");
    EXPECT_EQ(format_f32(std::nanf("")), "null");
    EXPECT_EQ(format_f32(static_cast<float>(inf)), "null");
    EXPECT_EQ(format_f32(static_cast<float>(-inf)), "null");
}

// Places beyond the shortest digits are filled with zeros, so the text may differ from the exact
// value: 2^64 has the shortest digits 18446744073709552 and gets "000" to reach its 20 places.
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
            // Bits are compared because == would take -0.0 and 0.0 for the same value.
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
    // The loop skips NaN and infinity, about one double pattern in 2048 and one float pattern in
    // 256. Some 999,500 and 996,100 patterns should remain, so these bounds catch a loop that
    // checks too little.
    EXPECT_GT(checked64, 990'000);
    EXPECT_GT(checked32, 990'000);
}

// Any of our float texts in the shortest scientific form std::to_chars gives
// ("1.25e+02"): the same digits and exponent, whatever the layout.
std::string scientific_form(std::string_view t) {
    std::string sign;
    if (t.front() == '-') {
        sign = "-";
        t.remove_prefix(1);
    }
    int exponent = 0;
    if (const auto e = t.find('e'); e != std::string_view::npos) {
        exponent = std::stoi(std::string(t.substr(e + 1)));
        t = t.substr(0, e);
    }
    const auto dot = t.find('.');
    std::string digits(t.substr(0, dot));
    const int point = static_cast<int>(digits.size());
    if (dot != std::string_view::npos) digits += t.substr(dot + 1);
    const auto lead = digits.find_first_not_of('0');
    // A zero has no leading digit to count from; std::to_chars writes it as "0e+00".
    if (lead == std::string::npos) return sign + "0e+00";
    // The exponent of the first nonzero digit: "0.001" gives digits "0001" with point 1 and lead
    // 3, so 0 + 1 - 1 - 3 = -3, and "123456.789" gives 0 + 6 - 1 - 0 = 5.
    const int e10 = exponent + point - 1 - static_cast<int>(lead);
    digits = digits.substr(lead);
    // Zeros that only fill places, as in "100000.0", are not among the shortest digits.
    digits.erase(digits.find_last_not_of('0') + 1);
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char tail[16];
    // std::to_chars pads the exponent to at least two digits, so the comparison needs the same
    // padding.
    std::snprintf(tail, sizeof tail, "e%c%02d", e10 < 0 ? '-' : '+', e10 < 0 ? -e10 : e10);
    return out + tail;
}

// Decimals of few digits take a path of their own: their digits must be the
// shortest that read back, as for every other double, also for their
// neighbours one step away, which need all seventeen.
TEST(FloatText, ShortDecimalsAndTheirNeighboursGetTheShortestDigits) {
    std::mt19937_64 rng(20261217);
    std::vector<double> values = {0.1, 0.2, 0.3, 0.1 + 0.2, 1e-5, 9.99999e-6, 1e15, 999999999999999.0,
                                  999999999999999.9, 123456789012345.0, 0.000123456789012345, 29.97, 1.0 / 3};
    for (int i = 0; i < 200'000; ++i) {
        const int digits = 1 + static_cast<int>(rng() % 17);
        std::uint64_t n = rng() % 100'000'000'000'000'000ULL;
        // Cuts the number, which is below 10^17, to at most `digits` digits: for 3, fourteen
        // divisions leave a value below 1000.
        for (int k = digits; k < 17; ++k) n /= 10;
        // The scale stops at 22 because 10^22 is the largest power of ten a double holds exactly.
        const int scale = static_cast<int>(rng() % 23);
        double v = static_cast<double>(n) / std::pow(10.0, scale);
        if (rng() % 2) v = -v;
        values.push_back(v);
        values.push_back(static_cast<double>(rng() % 100'000) / 24.0);
        values.push_back(static_cast<double>(rng() % 1000) / 999.0);
    }
    // The size is taken before the loop appends to the vector; reading it afresh would make the
    // loop chase its own additions without end.
    const std::size_t plain = values.size();
    for (std::size_t i = 0; i < plain; ++i) {
        values.push_back(std::nextafter(values[i], 1e300));
        values.push_back(std::nextafter(values[i], -1e300));
    }
    for (const double v : values) {
        char want[64];
        const auto end = std::to_chars(want, want + sizeof want, v, std::chars_format::scientific).ptr;
        const std::string text = format_f64(v);
        ASSERT_EQ(scientific_form(text), std::string(want, end)) << text;
    }
}

// The layout of shortest digits `digits` (no point) with decimal exponent
// `e`: plain from `lowest` to `highest` (".0" after a whole number), else
// "d.ddde+N" with the exponent unpadded.
std::string laid_out(const std::string& sign, const std::string& digits, int e, int lowest, int highest) {
    const int n = static_cast<int>(digits.size());
    if (e < lowest || e > highest) {
        std::string out = sign + digits.substr(0, 1);
        if (n > 1) out += "." + digits.substr(1);
        return out + "e" + (e < 0 ? "-" : "+") + std::to_string(e < 0 ? -e : e);
    }
    // With digits "12" and e = -3 this gives "0." + "00" + "12", which is 0.0012.
    if (e < 0) return sign + "0." + std::string(static_cast<std::size_t>(-e - 1), '0') + digits;
    // With digits "12" and e = 4, three zeros fill the places before the point: "12000.0".
    if (n <= e + 1) return sign + digits + std::string(static_cast<std::size_t>(e + 1 - n), '0') + ".0";
    return sign + digits.substr(0, static_cast<std::size_t>(e + 1)) + "." + digits.substr(static_cast<std::size_t>(e + 1));
}

// Every count of digits at every exponent around the plain range, at both
// widths: the layout around the shortest digits std::to_chars finds.
TEST(FloatText, EveryDigitCountAtEveryExponentIsLaidOutByTheRules) {
    std::mt19937_64 rng(1217);
    for (int e = -9; e <= 18; ++e) {
        for (int n = 1; n <= 17; ++n) {
            for (int k = 0; k < 20; ++k) {
                std::string digits;
                // A first digit other than zero keeps the exponent at e, and the next line keeps
                // the last digit from being zero, so the text really has n digits.
                for (int i = 0; i < n; ++i) digits += static_cast<char>('0' + (i == 0 ? 1 + rng() % 9 : rng() % 10));
                if (n > 1 && digits.back() == '0') digits.back() = '7';
                const std::string text = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(e);
                const bool negative = rng() % 2 == 1;
                const double d = (negative ? -1 : 1) * std::strtod(text.c_str(), nullptr);
                const float f = (negative ? -1 : 1) * std::strtof(text.c_str(), nullptr);
                auto expect = [&](auto v, int lowest, int highest, const std::string& written) {
                    char sci[64];
                    // Digits and exponent come from the converted value, not from the text:
                    // seventeen digits do not fit a float, and rounding can even carry into the
                    // next power of ten.
                    const std::string_view s(sci, std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr);
                    const std::size_t at = s.find('e');
                    const std::string_view mantissa = s.substr(negative ? 1 : 0, at - (negative ? 1 : 0));
                    std::string shortest(mantissa.substr(0, 1));
                    if (mantissa.size() > 2) shortest += mantissa.substr(2);
                    const int exponent = std::stoi(std::string(s.substr(at + 1)));
                    EXPECT_EQ(written, laid_out(negative ? "-" : "", shortest, exponent, lowest, highest)) << text;
                };
                expect(d, -5, 15, format_f64(d));
                if (std::isfinite(f) && f != 0) expect(f, -6, 12, format_f32(f));
            }
        }
    }
}

TEST(IntegerText, SignedHundredTwentyEightBitExtremes) {
    // The shift is done unsigned because 2^127 does not fit the signed type. The minimum is then
    // reached as -max - 1, since negating it would overflow.
    __int128 max = static_cast<__int128>((static_cast<unsigned __int128>(1) << 127) - 1);
    EXPECT_EQ(format_i128(max), "170141183460469231731687303715884105727");
    EXPECT_EQ(format_i128(-max - 1), "-170141183460469231731687303715884105728");
    EXPECT_EQ(format_i128(0), "0");
    EXPECT_EQ(format_i128(-5), "-5");
}

}  // namespace
}  // namespace ve_core::json
