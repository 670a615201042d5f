/*
 * Converts between seconds since 1970 with nanoseconds and RFC 3339 style text, using integer
 * calendar arithmetic. Parsing walks the text left to right through one shared position, stops at
 * the first error, checks the day against its month last, and then subtracts the zone offset so
 * the result is in UTC. Formatting goes the other way: it splits the count into a day number and a
 * second of the day, turns the day into a date and writes it with a Z.
 */
#include "ve_core/json/timestamp.hpp"

#include <optional>

#include <fmt/format.h>

namespace ve_core::json {
namespace {

// Rounds down where plain division rounds towards zero, so times before 1970 fall in the right
// day: -1 over 86400 gives -1, not 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end: January and February
    // belong to the year before.
    y -= m <= 2;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    // Gives month offsets from 1 March without a table: April is (153 * 1 + 2) / 5 = 31, May is
    // 61.
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01, so the latter comes out as 0.
    return era * 146097 + doe - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

constexpr Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // Leap days are taken out before dividing by 365; the last term keeps day 146096, the end of
    // the 400 years, in year 399 instead of 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
    constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

}  // namespace

Timestamp Timestamp::from_civil(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                unsigned second, std::uint32_t nanoseconds) {
    return Timestamp{days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second, nanoseconds};
}

std::string_view timestamp_error_text(TimestampError e) noexcept {
    switch (e) {
        case TimestampError::OutOfRange: return "input is out of range";
        case TimestampError::Impossible: return "no possible date and time matching input";
        case TimestampError::Invalid: return "input contains invalid characters";
        case TimestampError::TooShort: return "premature end of input";
        case TimestampError::TooLong: return "trailing input";
    }
    return "input contains invalid characters";
}

void append_timestamp(std::string& out, const Timestamp& t) {
    const std::int64_t days = floor_div(t.seconds, 86400);
    // Stays within 0 to 86399 for negative counts too: -1 is day -1, second 86399, written as
    // 1969-12-31T23:59:59Z.
    const std::int64_t secs = t.seconds - days * 86400;
    const Civil c = civil_from_days(days);
    auto it = std::back_inserter(out);
    if (c.year >= 0 && c.year <= 9999) {
        fmt::format_to(it, "{:04}", c.year);
    } else {
        // Sign and zeros fill at least five places: -1 gives -0001, 10000 gives +10000.
        fmt::format_to(it, "{:+05}", c.year);
    }
    fmt::format_to(it, "-{:02}-{:02}T{:02}:{:02}:{:02}", c.month, c.day, secs / 3600, secs / 60 % 60, secs % 60);
    const std::uint32_t ns = t.nanoseconds;
    if (ns == 0) {
        // whole second
    } else if (ns % 1'000'000 == 0) {
        fmt::format_to(it, ".{:03}", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
        fmt::format_to(it, ".{:06}", ns / 1'000);
    } else {
        fmt::format_to(it, ".{:09}", ns);
    }
    out.push_back('Z');
}

std::string format_timestamp(const Timestamp& t) {
    std::string out;
    append_timestamp(out, t);
    return out;
}

ve_core::expected<Timestamp, TimestampError> parse_timestamp(std::string_view text) {
    std::size_t pos = 0;
    const std::size_t n = text.size();
    using E = TimestampError;
    auto number = [&](int digits, int& value) -> std::optional<E> {
        value = 0;
        for (int k = 0; k < digits; ++k) {
            if (pos >= n) return E::TooShort;
            char c = text[pos];
            if (c < '0' || c > '9') return E::Invalid;
            value = value * 10 + (c - '0');
            ++pos;
        }
        return std::nullopt;
    };
    auto literal = [&](std::string_view choices) -> std::optional<E> {
        if (pos >= n) return E::TooShort;
        if (choices.find(text[pos]) == std::string_view::npos) return E::Invalid;
        ++pos;
        return std::nullopt;
    };
    auto field = [&](int digits, int lo, int hi, int& value) -> std::optional<E> {
        if (auto e = number(digits, value)) return e;
        if (value < lo || value > hi) return E::OutOfRange;
        return std::nullopt;
    };
#define VE_STEP(expr)                                   \
    do {                                                \
        if (auto e_ = (expr)) return ve_core::unexpected(*e_); \
    } while (0)
    int year, month, day, hour, minute, second;
    VE_STEP(number(4, year));
    VE_STEP(literal("-"));
    VE_STEP(field(2, 1, 12, month));
    VE_STEP(literal("-"));
    VE_STEP(field(2, 1, 31, day));
    VE_STEP(literal("Tt "));
    VE_STEP(field(2, 0, 23, hour));
    VE_STEP(literal(":"));
    VE_STEP(field(2, 0, 59, minute));
    VE_STEP(literal(":"));
    // A leap second written as 60 is refused as out of range.
    VE_STEP(field(2, 0, 59, second));
    std::uint32_t nanos = 0;
    if (pos < n && text[pos] == '.') {
        ++pos;
        int digits = 0;
        // Takes nine digits at most; a tenth is left for the zone step, which rejects it as
        // invalid.
        while (pos < n && digits < 9 && text[pos] >= '0' && text[pos] <= '9') {
            nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return ve_core::unexpected(pos >= n ? E::TooShort : E::Invalid);
        // Scales to nanoseconds: .5 is read as 5 and multiplied by ten eight times, giving
        // 500000000.
        for (int k = digits; k < 9; ++k) nanos *= 10;
    }
    int offset_seconds = 0;
    VE_STEP(literal("Zz+-"));
    // literal() has moved past the character it accepted, so it lies one back.
    char sign = text[pos - 1];
    if (sign == '+' || sign == '-') {
        int oh, om;
        VE_STEP(field(2, 0, 23, oh));
        VE_STEP(literal(":"));
        VE_STEP(field(2, 0, 59, om));
        offset_seconds = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
    }
#undef VE_STEP
    if (pos < n) return ve_core::unexpected(E::TooLong);
    // Checked after the whole text, so 2023-02-30T00:00:00 with no zone reports TooShort, not
    // Impossible.
    if (static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month))) {
        return ve_core::unexpected(E::Impossible);
    }
    Timestamp t = Timestamp::from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day),
                                        static_cast<unsigned>(hour), static_cast<unsigned>(minute),
                                        static_cast<unsigned>(second), nanos);
    // Local time minus its offset is UTC: 12:00+02:00 becomes 10:00, and the date may change with
    // it.
    t.seconds -= offset_seconds;
    return t;
}

}  // namespace ve_core::json
