/*
 * Tests how timestamps are built from a civil date, written as RFC 3339 text and parsed back, both
 * directly and through Reader and Writer. Whatever offset the input carries, the output is in UTC
 * and ends in "Z". Parse failures are checked by message, and through Reader they also carry the
 * position in the document.
 */
#include "ve_core/json/reader.hpp"
#include "ve_core/json/timestamp.hpp"
#include "ve_core/json/writer.hpp"

#include <gtest/gtest.h>

namespace ve_core::json {
namespace {

// The fraction is cut to the shortest group of three digits that loses nothing: 250'000'000 ns
// needs three, 250'001'000 needs six, and a single nanosecond needs all nine.
TEST(Timestamp, FractionHasNoneThreeSixOrNineDigits) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {250'000'000, "2025-03-07T12:00:00.250Z"},
        {250'001'000, "2025-03-07T12:00:00.250001Z"},
        {1, "2025-03-07T12:00:00.000000001Z"},
        {0, "2025-03-07T12:00:00Z"},
        {999'999'999, "2025-03-07T12:00:00.999999999Z"},
    };
    for (const auto& [ns, text] : cases) {
        EXPECT_EQ(format_timestamp(Timestamp::from_civil(2025, 3, 7, 12, 0, 0, ns)), text);
    }
}

// Year 0 exists here and is a leap year. Nanoseconds count forward even before 1970, so {-1,
// 500'000'000} is half a second before the epoch, not one and a half.
TEST(Timestamp, YearsOutsideFourDigitsCarryTheirSign) {
    EXPECT_EQ(format_timestamp(Timestamp::from_civil(10000, 1, 1, 0, 0, 0)), "+10000-01-01T00:00:00Z");
    EXPECT_EQ(format_timestamp(Timestamp::from_civil(-1, 1, 1, 0, 0, 0)), "-0001-01-01T00:00:00Z");
    EXPECT_EQ(format_timestamp(Timestamp::from_civil(0, 2, 29, 23, 59, 59)), "0000-02-29T23:59:59Z");
    EXPECT_EQ(format_timestamp(Timestamp{0, 0}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_timestamp(Timestamp{-1, 500'000'000}), "1969-12-31T23:59:59.500Z");
}

TEST(Timestamp, OffsetsAreConvertedToUtc) {
    Reader r(R"("2025-03-07T15:05:09.250+01:00")");
    auto t = r.read_timestamp();
    ASSERT_TRUE(t.has_value());
    Writer w;
    w.timestamp(*t);
    EXPECT_EQ(w.text(), R"("2025-03-07T14:05:09.250Z")");

    // An offset is subtracted to reach UTC: 10:35:09 at -03:30 becomes 14:05:09, and half past
    // midnight on 1 January at +01:00 falls in the year before. A lower-case "t" or "z", or a
    // space between date and time, is accepted as well.
    const std::pair<const char*, const char*> same[] = {
        {"2025-03-07t14:05:09z", "2025-03-07T14:05:09Z"},
        {"2025-03-07 14:05:09Z", "2025-03-07T14:05:09Z"},
        {"2025-03-07T10:35:09-03:30", "2025-03-07T14:05:09Z"},
        {"2025-01-01T00:30:00+01:00", "2024-12-31T23:30:00Z"},
        {"2025-03-07T14:05:09.1Z", "2025-03-07T14:05:09.100Z"},
        {"2025-03-07T14:05:09.123456789Z", "2025-03-07T14:05:09.123456789Z"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
    };
    for (const auto& [in, out] : same) {
        auto p = parse_timestamp(in);
        ASSERT_TRUE(p.has_value()) << in;
        EXPECT_EQ(format_timestamp(*p), out);
    }
}

// A field beyond its own limits, such as month 13 or day 32, is out of range. 30 February passes
// that test field by field and fails only once the date is put together, hence its other message.
// Second 60 is refused, and so is a tenth digit in the fraction.
TEST(Timestamp, ParserMessages) {
    const std::pair<const char*, const char*> cases[] = {
        {"2025-03-07T14:05", "premature end of input"},
        {"2025-03-07T14:05:09", "premature end of input"},
        {"2025-03-07T14:05:09.", "premature end of input"},
        {"2025-03-07T14:05:09Zx", "trailing input"},
        {"2025-13-01T00:00:00Z", "input is out of range"},
        {"2025-01-32T00:00:00Z", "input is out of range"},
        {"2025-01-01T24:00:00Z", "input is out of range"},
        {"2025-01-01T00:60:00Z", "input is out of range"},
        {"2025-01-01T00:00:60Z", "input is out of range"},
        {"2025-01-01T00:00:00+24:00", "input is out of range"},
        {"2025-02-30T00:00:00Z", "no possible date and time matching input"},
        {"2025-02-29T00:00:00Z", "no possible date and time matching input"},
        {"2025-03-07X14:05:09Z", "input contains invalid characters"},
        {"2025-03-07T14:05:09.1234567891Z", "input contains invalid characters"},
        {"25-03-07T14:05:09Z", "input contains invalid characters"},
        {"", "premature end of input"},
    };
    for (const auto& [in, text] : cases) {
        auto p = parse_timestamp(in);
        ASSERT_FALSE(p.has_value()) << in;
        EXPECT_EQ(timestamp_error_text(p.error()), text) << in;
    }
}

TEST(Timestamp, ReaderErrorsAreDataErrorsAtTheValue) {
    const std::pair<const char*, const char*> cases[] = {
        {"5", "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 1"},
        {R"("2025-03-07T14:05")", "premature end of input at line 1 column 18"},
    };
    for (const auto& [in, text] : cases) {
        auto v = read_document(in, [](Reader& r) { return r.read_timestamp(); });
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(v.error().text(), text);
    }
}

}  // namespace
}  // namespace ve_core::json
