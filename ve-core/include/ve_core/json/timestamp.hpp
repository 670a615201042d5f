#pragma once
// A UTC date and time with nanosecond precision, and its RFC 3339 text:
// "2025-03-07T14:05:09.250Z" (no fraction, or 3, 6 or 9 digits; always "Z").
#include <cstdint>
#include <string>
#include <string_view>

#include "ve_core/expected.hpp"

namespace ve_core::json {

struct Timestamp {
    std::int64_t seconds = 0;      // since 1970-01-01T00:00:00Z
    std::uint32_t nanoseconds = 0;  // 0..999'999'999

    // A UTC civil date and time. The fields are taken as they are; the caller
    // passes a valid date.
    static Timestamp from_civil(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                unsigned second, std::uint32_t nanoseconds = 0);

    friend bool operator==(const Timestamp&, const Timestamp&) = default;
    friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

enum class TimestampError {
    OutOfRange,     // a field outside its own range (month 13, hour 24)
    Impossible,     // a day the month does not have
    Invalid,        // a character that does not fit its place
    TooShort,       // the text ends early
    TooLong,        // characters after a complete value
};

// The date parser's message for each failure ("input is out of range", ...).
std::string_view timestamp_error_text(TimestampError e) noexcept;

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z"; years outside 0..9999 carry their sign and
// at least four digits ("+10000", "-0001").
std::string format_timestamp(const Timestamp& t);
void append_timestamp(std::string& out, const Timestamp& t);

// Reads an RFC 3339 date and time with any offset ("Z", "z" or "+hh:mm") and
// converts it to UTC. "T", "t" or a space separates date and time; the fraction
// has 1 to 9 digits.
ve_core::expected<Timestamp, TimestampError> parse_timestamp(std::string_view text);

}  // namespace ve_core::json
