/*
 * Checks how Reader turns JSON values into a requested C++ type and what it says when the value
 * does not fit. read_as maps a type name to the matching read call, so tables of name, input and
 * expected text cover results and errors alike. The later tests look at floating-point rounding: a
 * float made from a large integer, decimals that are long or near the limits, and plain numbers in
 * differently spaced documents. Where the sign of zero matters they look at the sign bit or
 * compare whole bit patterns, because == does not see it.
 */
#include "ve_core/json/number_format.hpp"
#include "ve_core/json/reader.hpp"
#include "ve_core/json/value.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace ve_core::json {
namespace {

// Reads `input` as a whole document into the named kind; returns the value's
// text form or the error text.
std::string read_as(std::string_view kind, std::string_view input) {
    auto ok = [](auto v) -> Result<std::string> { return v; };
    // Stays empty when `kind` matches none of the names below, and an empty std::function cannot
    // be called, so a table must use these exact names.
    std::function<Result<std::string>(Reader&)> read;
    if (kind == "u8") read = [](Reader& r) -> Result<std::string> { auto v = r.read_u8(); if (!v) return ve_core::unexpected(v.error()); return std::to_string(*v); };
    if (kind == "u16") read = [](Reader& r) -> Result<std::string> { auto v = r.read_u16(); if (!v) return ve_core::unexpected(v.error()); return std::to_string(*v); };
    if (kind == "u32") read = [](Reader& r) -> Result<std::string> { auto v = r.read_u32(); if (!v) return ve_core::unexpected(v.error()); return std::to_string(*v); };
    if (kind == "u64") read = [](Reader& r) -> Result<std::string> { auto v = r.read_u64(); if (!v) return ve_core::unexpected(v.error()); return std::to_string(*v); };
    if (kind == "usize") read = [](Reader& r) -> Result<std::string> { auto v = r.read_usize(); if (!v) return ve_core::unexpected(v.error()); return std::to_string(*v); };
    if (kind == "i32") read = [](Reader& r) -> Result<std::string> { auto v = r.read_i32(); if (!v) return ve_core::unexpected(v.error()); return std::to_string(*v); };
    if (kind == "i64") read = [](Reader& r) -> Result<std::string> { auto v = r.read_i64(); if (!v) return ve_core::unexpected(v.error()); return std::to_string(*v); };
    // std::to_string has no overload for __int128, so the value goes through format_i128.
    if (kind == "i128") read = [](Reader& r) -> Result<std::string> { auto v = r.read_i128(); if (!v) return ve_core::unexpected(v.error()); return format_i128(*v); };
    if (kind == "f64") read = [](Reader& r) -> Result<std::string> { auto v = r.read_f64(); if (!v) return ve_core::unexpected(v.error()); return format_f64(*v); };
    if (kind == "f32") read = [](Reader& r) -> Result<std::string> {
        auto v = r.read_f32();
        if (!v) return ve_core::unexpected(v.error());
        // Infinities are spelled out here because format_f32 would turn both into "null" and hide
        // that the read succeeded, and with which sign.
        if (std::isinf(*v)) return std::string(*v > 0 ? "+inf" : "-inf");
        return format_f32(*v);
    };
    if (kind == "bool") read = [](Reader& r) -> Result<std::string> { auto v = r.read_bool(); if (!v) return ve_core::unexpected(v.error()); return std::string(*v ? "true" : "false"); };
    if (kind == "string") read = [](Reader& r) -> Result<std::string> { return r.read_string(); };
    if (kind == "path") read = [](Reader& r) -> Result<std::string> { return r.read_path(); };
    (void)ok;
    // Reading as a whole document also checks that nothing follows the value: "1.5" read as i128
    // stops after the 1 and is refused for the trailing characters.
    auto v = read_document(input, read);
    return v.has_value() ? *v : v.error().text();
}

// `result` is the value's text when the read succeeds and the full error message when it fails, so
// one comparison serves both.
struct FieldCase {
    const char* kind;
    const char* input;
    const char* result;
};

// A well-formed number of the wrong size is an invalid value, while a fraction, an exponent or
// "-0" makes it floating point and so an invalid type. Integers too large for 64 bits also become
// floating point: 2^64 read as u64 is reported as `18446744073709552000.0`. Position is that of
// the value's last byte, or of the opening bracket for a list or object. A double out of range is
// an error, yet 1e39, which fits a double but not a float, reads as infinity.
TEST(TypedFields, NumbersIntoTheirKinds) {
    const FieldCase cases[] = {
        {"f64", "30", "30.0"},
        {"f64", "-0", "-0.0"},
        {"f64", "1e-400", "0.0"},
        {"f64", "0e999", "0.0"},
        {"f64", "1e400", "number out of range at line 1 column 5"},
        {"f64", "18446744073709551616", "1.8446744073709552e+19"},
        {"u32", "4294967295", "4294967295"},
        {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"u32", "1.0", "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
        {"u32", "-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
        {"u32", "\"x\"", "invalid type: string \"x\", expected u32 at line 1 column 3"},
        {"u32", "true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
        {"u32", "null", "invalid type: null, expected u32 at line 1 column 4"},
        {"u32", "[]", "invalid type: sequence, expected u32 at line 1 column 1"},
        {"u32", "{}", "invalid type: map, expected u32 at line 1 column 1"},
        {"u32", "1e3", "invalid type: floating point `1000.0`, expected u32 at line 1 column 3"},
        {"u32", "-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
        {"u32", "x", "expected value at line 1 column 1"},
        {"u8", "256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
        {"u16", "65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"},
        {"i32", "2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
        {"i32", "-2147483649", "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
        {"i32", "-2147483648", "-2147483648"},
        {"i64", "-9223372036854775808", "-9223372036854775808"},
        {"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {"u64", "18446744073709551615", "18446744073709551615"},
        {"u64", "18446744073709551616",
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20"},
        {"usize", "-1", "invalid value: integer `-1`, expected usize at line 1 column 2"},
        {"i64", "-9223372036854775809",
         "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 20"},
        {"f32", "1e39", "+inf"},
        {"f32", "-1e39", "-inf"},
        {"f32", "1152921573326323713", "1.1529216e+18"},
        {"f32", "0.1", "0.1"},
        {"f32", "null", "invalid type: null, expected f32 at line 1 column 4"},
        {"f64", "\"1\"", "invalid type: string \"1\", expected f64 at line 1 column 3"},
        {"i128", "-5", "-5"},
        {"i128", "170141183460469231731687303715884105727", "170141183460469231731687303715884105727"},
        {"i128", "-170141183460469231731687303715884105728", "-170141183460469231731687303715884105728"},
        {"i128", "170141183460469231731687303715884105728", "number out of range at line 1 column 39"},
        {"i128", "\"5\"", "invalid number at line 1 column 1"},
        {"i128", "012", "invalid number at line 1 column 2"},
        {"i128", "1.5", "trailing characters at line 1 column 2"},
        {"i128", "", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_as(c.kind, c.input), c.result) << c.kind << " " << c.input;
}

// The integer is 2^60 + 2^36 + 1, and floats there are 2^37 apart, so it lies just above the
// midpoint and rounds up to 2^60 + 2^37. With ".0" it first becomes a double, whose spacing of 256
// loses the final 1; the exact tie left over then goes to the even neighbour, 2^60.
TEST(TypedFields, ThirtyTwoBitFloatFromAnIntegerRoundsItsExactValueOnce) {
    Reader direct("1152921573326323713");
    EXPECT_EQ(direct.read_f32().value(), 1152921642045800448.0f);
    Reader beyond64("36893488147419103232");  // 2^65
    EXPECT_EQ(beyond64.read_f32().value(), 36893488147419103232.0f);
    Reader through64("1152921573326323713.0");
    EXPECT_EQ(through64.read_f32().value(), 1152921504606846976.0f);
}

TEST(TypedFields, BooleansStringsAndPaths) {
    const FieldCase cases[] = {
        {"bool", "true", "true"},
        {"bool", "false", "false"},
        {"bool", "1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
        {"bool", "null", "invalid type: null, expected a boolean at line 1 column 4"},
        {"string", "\"a\\tb\"", "a\tb"},
        {"string", "null", "invalid type: null, expected a string at line 1 column 4"},
        {"string", "5", "invalid type: integer `5`, expected a string at line 1 column 1"},
        {"path", "7", "invalid type: integer `7`, expected path string at line 1 column 1"},
        {"path", "\"/a/b.mov\"", "/a/b.mov"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_as(c.kind, c.input), c.result) << c.kind << " " << c.input;
}

TEST(TypedFields, FoundStringsAreShownEscaped) {
    EXPECT_EQ(read_as("u8", R"("a\"\\\t\n\r\u0000\u001f")"),
              R"(invalid type: string "a\"\\\t\n\r\0\u{1f}", expected u8 at line 1 column 25)");
}

TEST(TypedFields, NullIsReadStrictly) {
    const std::pair<const char*, const char*> cases[] = {
        {"null", "none"},
        {"5", "5"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulL", "expected ident at line 1 column 4"},
        {"n", "EOF while parsing a value at line 1 column 1"},
    };
    for (const auto& [in, out] : cases) {
        auto v = read_document(in, [](Reader& r) -> Result<std::string> {
            // An "n" commits the reader to null, so "nul" and "nulL" are errors and not a failed
            // number. With other input it answers false and consumes nothing of the value, which
            // is why "5" can still be read as a number afterwards.
            auto is_null = r.read_null();
            if (!is_null) return ve_core::unexpected(is_null.error());
            if (*is_null) return std::string("none");
            auto n = r.read_u8();
            if (!n) return ve_core::unexpected(n.error());
            return std::to_string(*n);
        });
        EXPECT_EQ(v.has_value() ? *v : v.error().text(), out) << in;
    }
}

}  // namespace
}  // namespace ve_core::json

namespace ve_core::json {
namespace {

TEST(TypedFields, LongAndExtremeNumbersConvertCorrectly) {
    // These sit where rounding is easily wrong: 9007199254740993 is 2^53 + 1, halfway between two
    // doubles, and goes to the even one, while 1e22 is exact and 1e23 is not. A zero stays zero
    // whatever its exponent, even e99999.
    const std::pair<const char*, double> cases[] = {
        {"0.30000000000000004", 0.30000000000000004},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        {"0.000000000000000000000000000000000000000000001", 1e-45},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
        {"0.0000000000000000000000e99999", 0.0},
        {"-0.00000000000000000000000000", -0.0},
        {"1000000000000000000000000", 1e24},
        {"9007199254740993", 9007199254740992.0},
        {"123.456e-2", 1.23456},
        {"1E22", 1e22},
        {"1e23", 1e23},
    };
    for (const auto& [text, value] : cases) {
        Reader r(text);
        auto v = r.read_f64();
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_EQ(*v, value) << text;
        // 0.0 and -0.0 compare equal, so the sign needs its own check.
        EXPECT_EQ(std::signbit(*v), std::signbit(value)) << text;
    }
    Reader huge("1234567890123456789e400");
    // message() is the bare reason, without the line and column that text() adds.
    EXPECT_EQ(huge.read_f64().error().message(), "number out of range");
}

// Plain numbers (digits, perhaps a fraction, no exponent) are most of a
// document's: read packed between commas, as compact text has them, and
// after whitespace, they must give the same kind and value, the value of a
// fraction being the correctly rounded one.
TEST(TypedFields, PlainNumbersReadAlikeInCompactTextAndAfterWhitespace) {
    std::mt19937_64 rng(20261217);
    std::string compact = "[";
    std::string spaced = "[";
    std::vector<std::string> texts;
    for (int i = 0; i < 20'000; ++i) {
        std::string t = rng() % 3 == 0 ? "-" : "";
        // Up to 20 digits, so some integers pass the largest 64-bit value, which has 20 digits
        // itself, and must turn into doubles.
        const int int_digits = 1 + static_cast<int>(rng() % 20);
        const int frac_digits = rng() % 3 == 0 ? 0 : 1 + static_cast<int>(rng() % 20);
        const bool zero_led = rng() % 4 == 0;
        // A leading zero has to stand alone, as "01" is not a valid number, so int_digits is not
        // used in this case.
        if (zero_led) {
            t += '0';
        } else {
            t += static_cast<char>('1' + rng() % 9);
            for (int k = 1; k < int_digits; ++k) t += static_cast<char>('0' + rng() % 10);
        }
        if (frac_digits > 0) {
            t += '.';
            // Zeros are made more frequent, about one digit in three, to get fractions that begin
            // or end with several of them.
            for (int k = 0; k < frac_digits; ++k) t += static_cast<char>('0' + (rng() % 4 == 0 ? 0 : rng() % 10));
        }
        texts.push_back(t);
        if (i > 0) {
            compact += ',';
            spaced += ", ";
        }
        compact += t;
        // Both documents hold the same numbers; they differ only in the whitespace before each
        // one.
        spaced += " \n\t" + t;
    }
    compact += "]";
    spaced += "]";
    auto a = parse_value(compact);
    auto b = parse_value(spaced);
    ASSERT_TRUE(a.has_value()) << a.error();
    ASSERT_TRUE(b.has_value()) << b.error();
    // Must hold before the loop below indexes the array by the position in `texts`.
    ASSERT_EQ(a->as_array().size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const Number& n = a->as_array()[i].as_number();
        EXPECT_EQ(n, b->as_array()[i].as_number()) << texts[i];
        const std::string& t = texts[i];
        // An integer that kept an integer kind has been compared between the two documents and
        // needs no rounding check. One that became a double, being too large or "-0", goes on to
        // the check below.
        if (t.find('.') == std::string::npos && n.kind() != Number::Kind::F64) continue;
        double want = 0;
        // std::from_chars gives the double nearest to the text, which makes it an independent
        // reference for correct rounding.
        std::from_chars(t.data(), t.data() + t.size(), want);
        if (t.find('.') != std::string::npos) ASSERT_TRUE(n.is_f64()) << t;
        // Equal bits mean that not even the last place may differ, and that the sign of a zero
        // such as "-0.0" is kept.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(n.to_f64()), std::bit_cast<std::uint64_t>(want)) << t;
    }
}

}  // namespace
}  // namespace ve_core::json
