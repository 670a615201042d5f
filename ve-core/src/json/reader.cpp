/*
 * Reads typed values straight out of JSON text in memory, in one forward pass and without building
 * a tree. pos_ is the cursor all methods share, last_end_ is the offset of the last byte of the
 * latest scalar, where data errors point, and budget_ is the nesting still allowed. For a
 * container, callers begin it, ask for the next key or element, read or skip one value, repeat,
 * and then end it. Numbers are scanned first and converted second, with a shortcut for plain ones.
 * A failed read does not rewind the cursor.
 */
#include "ve_core/json/reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "ve_core/json/data_error.hpp"
#include "ve_core/utf8.hpp"
#include "ve_core/json/string_scan.hpp"

namespace ve_core::json {
namespace {

// Takes an int so that the -1 peek() gives at the end of input can be passed in as it is; it is no
// digit.
constexpr bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_ws(unsigned char c) noexcept { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Gives -1 for a byte that is no hex digit, so callers test the sign before using the value as
// unsigned.
constexpr int hex_value(unsigned char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The decimal digits from `p` on added to `m` (which wraps past 19 digits;
// callers count the digits), eight bytes at a time while eight can be read:
// gives the end of the digits.
inline const char* accumulate_digits(const char* p, const char* end, std::uint64_t& m) noexcept {
    constexpr std::uint64_t zeros = 0x3030303030303030ULL;
    // Pairs, then fours, then all eight, of eight digit bytes (little-endian).
    auto value_of = [](std::uint64_t x) {
        x -= zeros;
        // Traced for "12345678": this step leaves 12, 34, 56 and 78 in every second byte, with no
        // carry since a pair is at most 99. The multiplications below then gather 12*1000000 +
        // 56*100 and 34*10000 + 78 in the upper half, which add up to 12345678.
        x = x * 10 + (x >> 8);
        x = (((x & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
             (((x >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
            32;
        return x & 0xFFFFFFFF;
    };
    static constexpr std::uint64_t powers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    while (end - p >= 8) {
        std::uint64_t x;
        std::memcpy(&x, p, sizeof x);
        // The high bit of each byte that is no digit: its distance from '0'
        // is 10 or more. A carry only reaches the bytes after such a byte.
        const std::uint64_t t = x ^ zeros;
        // A digit leaves 0 to 9 in t, and adding 0x76 keeps that below 0x80: '5' gives 0x7B. The
        // next character after '9', ':', leaves 10 and gives exactly 0x80. Or-ing t in catches
        // bytes whose high bit was set before the addition.
        const std::uint64_t non_digits = ((t + 0x7676767676767676ULL) | t) & 0x8080808080808080ULL;
        if (non_digits == 0) {
            m = m * 100000000 + value_of(x);
            p += 8;
            continue;
        }
        // The lowest flagged bit belongs to the first byte that is no digit, so its index is the
        // number of digits before it. For "12,..." the bit is 23 and k is 2.
        const int k = __builtin_ctzll(non_digits) / 8;
        // With "12," the shift is 48, and the block becomes "00000012", so m grows to m * 100 +
        // 12. Zero digits must be skipped, since the shift would then be 64, the full width, which
        // is undefined.
        if (k > 0) {
            // The k digits moved to the top, zeros below: the same sum.
            const int shift = 8 * (8 - k);
            m = m * powers[k] + value_of((x << shift) | (zeros >> (64 - shift)));
        }
        return p + k;
    }
    // Fewer than eight bytes are left, so loading a whole block would read past the end.
    for (; p < end && is_digit(*p); ++p) m = m * 10 + static_cast<unsigned>(*p - '0');
    return p;
}

// The plain form of a number: digits, perhaps a fraction, no exponent, at
// most 19 digits in all (so `mantissa` holds them all).
struct PlainNumber {
    const char* end = nullptr;
    // The digits of both parts run together: "12.50" gives 1250, with int_digits 2 and frac_digits
    // 2.
    std::uint64_t mantissa = 0;
    std::ptrdiff_t int_digits = 0;
    std::ptrdiff_t frac_digits = 0;
    std::ptrdiff_t leading_zeros = 0;  // of the fraction, after a 0 point
    // Zero fraction digits means there was no point at all, because scan_plain refuses a point
    // with no digit after it.
    bool integer() const noexcept { return frac_digits == 0; }
};

// At `p`, a digit: whether the number there has the plain form.
inline bool scan_plain(const char* p, const char* end, PlainNumber& n) noexcept {
    // False means only that this form does not apply, not that the text is malformed. The caller
    // then goes through the general scan, which finds the error and its position if there is one.
    // `n` may be partly filled by then and must not be used.
    const char* d = p;
    std::uint64_t m = 0;
    if (*d == '0') {
        ++d;
        if (d < end && is_digit(*d)) return false;
    } else {
        d = accumulate_digits(d, end, m);
    }
    n.int_digits = d - p;
    if (d < end && *d == '.') {
        const char* f = d + 1;
        d = accumulate_digits(f, end, m);
        n.frac_digits = d - f;
        if (n.frac_digits == 0) return false;
        // For "0.0012" this counts 2, leaving two significant digits. After a non-zero integer
        // part the zeros are significant themselves, as in "1.002", so they are not counted.
        if (*p == '0') {
            while (n.leading_zeros < n.frac_digits && f[n.leading_zeros] == '0') ++n.leading_zeros;
        }
    }
    // Tested after the digits were summed: nineteen digits always fit in 64 bits, and a longer run
    // may have wrapped m, which is then thrown away.
    if (n.int_digits + n.frac_digits > 19 || (d < end && (*d == 'e' || *d == 'E'))) return false;
    n.end = d;
    n.mantissa = m;
    return true;
}

// Decimal exponent of the first significant digit of a well-formed number
// text whose digits are not all zero (saturated; callers need its sign).
long long leading_digit_exponent(std::string_view text) {
    // "123.4e5" gives 2 + 5 = 7, and "0.0012" gives -3, for two zeros after the point and one more
    // place. convert_number uses the sign to tell a number too large for a double from one too
    // small.
    std::size_t i = text[0] == '-' ? 1 : 0;
    long long lead = 0;
    long long int_digits = 0;
    bool found = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        found = found || text[i] != '0';
        if (found) ++int_digits;
    }
    if (found) lead = int_digits - 1;
    if (i < text.size() && text[i] == '.') {
        long long zeros = 0;
        for (++i; i < text.size() && is_digit(text[i]); ++i) {
            if (found) continue;
            if (text[i] == '0') {
                ++zeros;
            } else {
                found = true;
                lead = -zeros - 1;
            }
        }
    }
    long long exp = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool neg = false;
        if (text[i] == '+' || text[i] == '-') neg = text[i++] == '-';
        for (; i < text.size() && is_digit(text[i]); ++i) {
            // Stops growing once past a thousand million, so an exponent of any length cannot
            // overflow the sum, while its sign and hugeness survive.
            if (exp < 1'000'000'000) exp = exp * 10 + (text[i] - '0');
        }
        if (neg) exp = -exp;
    }
    if (!found) return -1;  // zero never overflows
    return lead + exp;
}

// The nearest float; beyond the 32-bit range an infinity with the sign.
float narrow_to_f32(double d) {
    // Halfway between the largest float and the next power of two rounds up.
    constexpr double limit = 0x1.ffffffp127;
    // Values between the largest float and this limit still round down to the largest float, so
    // the limit and not the float maximum decides when infinity is given.
    if (std::fabs(d) >= limit) {
        return std::signbit(d) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(d);
}

}  // namespace

// --- positions ----------------------------------------------------------------

Error Reader::error_at(std::size_t index, std::string_view message, ErrorKind kind) const {
    std::size_t end = index < size_ ? index + 1 : size_;
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (data_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return Error(kind, std::string(message), line, end - line_start);
}

void Reader::skip_ws() noexcept {
    while (pos_ < size_ && is_ws(static_cast<unsigned char>(data_[pos_]))) ++pos_;
}

int Reader::peek_past_whitespace() noexcept {
    skip_ws();
    // The cast keeps bytes from 0x80 up positive, so none of them can be taken for the -1 that
    // marks the end.
    return pos_ < size_ ? static_cast<unsigned char>(data_[pos_]) : -1;
}

Result<void> Reader::finish() {
    // Meant for after the outermost value: whitespace may follow it, anything else is an error.
    if (peek() >= 0) return ve_core::unexpected(error_here(msg::trailing_characters));
    return {};
}

// --- literals and numbers -------------------------------------------------------

Result<void> Reader::parse_literal(std::string_view rest) {
    // The caller has already seen the first letter, so `rest` holds only the others. What comes
    // after the word is not looked at: in "nullx" the word is accepted, and the x fails at
    // whatever reads next.
    ++pos_;
    for (char c : rest) {
        if (pos_ >= size_) return ve_core::unexpected(error_at(size_, msg::eof_value, ErrorKind::Eof));
        if (data_[pos_] != c) return ve_core::unexpected(error_here(msg::expected_ident));
        ++pos_;
    }
    last_end_ = pos_ - 1;
    return {};
}

Result<Reader::NumberText> Reader::scan_number() {
    NumberText t;
    t.begin = pos_;
    const char* const base = data_;
    const char* const end = data_ + size_;
    const char* p = data_ + pos_;
    // Moves the cursor to the offending character first, because error_here reports the place
    // where the cursor stands.
    auto fail_at = [&](const char* q) {
        pos_ = static_cast<std::size_t>(q - base);
        return ve_core::unexpected(error_here(msg::invalid_number));
    };
    // The cursor must be on a minus sign or a digit here; callers check that with peek(), which
    // also rules out the end of input.
    if (*p == '-') {
        t.negative = true;
        ++p;
    }
    if (p >= end || !is_digit(*p)) return fail_at(p);
    // On success this has filled `t` and moved the cursor. On failure it has changed neither, so
    // the general scan starts again from the same `p`.
    if (scan_plain_number(p, t)) return t;
    const char* int_begin = p;
    if (*p == '0') {
        ++p;
        if (p < end && is_digit(*p)) return fail_at(p);
    } else {
        while (p < end && is_digit(*p)) ++p;
    }
    const char* int_end = p;
    const char* frac_begin = p;
    const char* frac_end = p;
    if (p < end && *p == '.') {
        // A point or an exponent makes the number a floating one even when its value is whole, so
        // "1.0" and "1e2" are not integers.
        t.integer = false;
        ++p;
        frac_begin = p;
        if (p >= end || !is_digit(*p)) return fail_at(p);
        while (p < end && is_digit(*p)) ++p;
        frac_end = p;
    }
    int explicit_exp = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        t.integer = false;
        ++p;
        bool negative_exp = false;
        if (p < end && (*p == '+' || *p == '-')) negative_exp = *p++ == '-';
        if (p >= end || !is_digit(*p)) return fail_at(p);
        while (p < end && is_digit(*p)) {
            // Stops growing after at most six digits, so the int cannot overflow; 999999 is
            // already far beyond what a double can hold.
            if (explicit_exp < 100'000) explicit_exp = explicit_exp * 10 + (*p - '0');
            ++p;
        }
        if (negative_exp) explicit_exp = -explicit_exp;
    }
    pos_ = static_cast<std::size_t>(p - base);
    t.end = pos_;
    last_end_ = pos_ - 1;

    // From 17 digits on, the mantissa may pass 2^53 and no longer be an exact double. The count
    // includes a leading zero, so "0.1234567890123456" goes the slow way too. The mantissa stays
    // unset here, and `truncated` keeps convert_number from using it.
    if (!t.integer && (int_end - int_begin) + (frac_end - frac_begin) > 16) {
        // Too many digits for the exact fast path: the slow path reads the text.
        t.truncated = true;
        t.exponent = explicit_exp;
        return t;
    }
    // The first 19 significant digits and the power of ten that scales them.
    const char* q = int_begin;
    // Worked out so that the value is mantissa times ten to this power: "1.25e3" ends as 125 with
    // exponent 3 - 2 = 1, and "0.00012" as 12 with exponent -3 - 2 = -5.
    int exponent = explicit_exp;
    if (*int_begin == '0') {
        // "0.000123": leading fraction zeros only move the point.
        q = frac_begin;
        while (q < frac_end && *q == '0') ++q;
        exponent -= static_cast<int>(q - frac_begin);
    }
    std::uint64_t m = 0;
    int digits = 0;
    for (; q < int_end && digits < 19; ++q, ++digits) m = m * 10 + static_cast<unsigned>(*q - '0');
    // Only long integers get here. "12345678901234567890" keeps 19 digits and gets exponent 1, and
    // that non-zero exponent sends convert_number back to the text, where it finds that the whole
    // number still fits in 64 bits.
    if (q < int_end) {
        // More integer digits than kept: each raises the exponent.
        exponent += static_cast<int>(int_end - q);
        for (; q < int_end; ++q) t.truncated |= *q != '0';
        q = frac_begin;
        for (; q < frac_end; ++q) t.truncated |= *q != '0';
    } else {
        // When the integer part was used up, q stands on the point or at the end of the number; it
        // is moved to the first fraction digit. After a leading zero it is already there or
        // further on.
        if (q < frac_begin) q = frac_begin;
        const char* kept_end = q + std::min<std::ptrdiff_t>(frac_end - q, 19 - digits);
        exponent -= static_cast<int>(kept_end - q);
        for (; q < kept_end; ++q, ++digits) m = m * 10 + static_cast<unsigned>(*q - '0');
        for (; q < frac_end; ++q) t.truncated |= *q != '0';
    }
    t.mantissa = m;
    t.digits = digits;
    t.exponent = exponent;
    return t;
}

bool Reader::scan_plain_number(const char* p, NumberText& t) noexcept {
    // Most numbers are a few digits with or without a fraction: read in one
    // pass what the general scan below would make of them, and leave it
    // everything else (exponents, more than 19 digits, malformed text).
    PlainNumber n;
    if (!scan_plain(p, data_ + size_, n)) return false;
    t.integer = n.integer();
    pos_ = static_cast<std::size_t>(n.end - data_);
    t.end = pos_;
    last_end_ = pos_ - 1;
    if (!t.integer && n.int_digits + n.frac_digits > 16) {
        // As below: too many digits for the exact fast path.
        t.truncated = true;
        return true;
    }
    t.mantissa = n.mantissa;
    // Counts significant digits only: "12.5" has 3, "0.0012" has 4 - 2 = 2, and a lone "0" has
    // none. The mantissa needs no such correction, since leading zeros add nothing to it.
    t.digits = static_cast<int>(*p == '0' ? n.frac_digits - n.leading_zeros : n.int_digits + n.frac_digits);
    t.exponent = -static_cast<int>(n.frac_digits);
    return true;
}

Result<Number> Reader::convert_number(const NumberText& t) {
    if (!t.truncated && t.digits <= 19) {
        constexpr std::uint64_t min_mag = std::uint64_t{1} << 63;
        // A zero exponent on an integer means that all its digits are in the mantissa, so the text
        // need not be read again. A negative one must also be within 2^63 in size.
        if (t.integer && t.exponent == 0 && (!t.negative || t.mantissa <= min_mag)) {
            if (!t.negative) return Number::from_u64(t.mantissa);
            // An integer has no negative zero, so "-0" becomes a double to keep its sign.
            if (t.mantissa == 0) return Number::from_f64(-0.0);
            // The size 2^63 has no positive signed counterpart, so it cannot be cast and then
            // negated like the smaller ones.
            if (t.mantissa == min_mag) return Number::from_i64(std::numeric_limits<std::int64_t>::min());
            return Number::from_i64(-static_cast<std::int64_t>(t.mantissa));
        }
        // Both operands exact and one rounding: the correctly rounded value.
        static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        if (!t.integer && t.mantissa <= (std::uint64_t{1} << 53) && t.exponent >= -22 && t.exponent <= 22) {
            double m = static_cast<double>(t.mantissa);
            // "1.25" is 125 / 100 here. Dividing by a power of ten, which is exact up to 10^22,
            // avoids multiplying by 0.01, which no double holds exactly.
            double v = t.exponent >= 0 ? m * powers[t.exponent] : m / powers[-t.exponent];
            return Number::from_f64(t.negative ? -v : v);
        }
    }
    if (t.integer) {
        const char* p = data_ + t.begin + (t.negative ? 1 : 0);
        const char* e = data_ + t.end;
        std::uint64_t mag = 0;
        bool overflow = false;
        for (; p < e; ++p) {
            unsigned d = static_cast<unsigned>(*p - '0');
            // Tests mag * 10 + d against the maximum without computing it. For
            // 18446744073709551615 the last step compares 1844674407370955161 with the same number
            // and passes; with a final 6 the bound drops by one and the number counts as
            // overflowing.
            if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                overflow = true;
                break;
            }
            mag = mag * 10 + d;
        }
        if (!overflow) {
            if (!t.negative) return Number::from_u64(mag);
            constexpr std::uint64_t min_mag = std::uint64_t{1} << 63;
            if (mag < min_mag) return Number::from_i64(-static_cast<std::int64_t>(mag));
            // Anything that fits neither integer type falls through and becomes the nearest
            // double, so an integer of 30 digits is read with some loss and not refused.
            if (mag == min_mag) return Number::from_i64(std::numeric_limits<std::int64_t>::min());
        }
    }
    std::string_view text(data_ + t.begin, t.end - t.begin);
    // Zero stays zero whatever the exponent, so "0e999" is settled here before the range check can
    // see it.
    if (!t.truncated && t.mantissa == 0) return Number::from_f64(t.negative ? -0.0 : 0.0);
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && std::isinf(value))) {
        // Overflow or underflow: the magnitude of the first digit tells which.
        if (leading_digit_exponent(text) > 0) return ve_core::unexpected(error_at(t.end - 1, msg::number_out_of_range));
        return Number::from_f64(t.negative ? -0.0 : 0.0);
    }
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        return ve_core::unexpected(error_at(t.end - 1, msg::invalid_number));
    }
    return Number::from_f64(value);
}

Result<Number> Reader::read_number(std::string_view expected) {
    // The plain forms straight to their value, as scan_number and
    // convert_number would make them; everything else through those two.
    if (pos_ < size_) {
        // Leading whitespace is not skipped for this shortcut: a space is no digit, so such input
        // falls to peek() below. The cursor is left alone until a value is certain, which lets the
        // general path start from the same place.
        const char* const begin = data_ + pos_;
        const char* const end = data_ + size_;
        const bool negative = *begin == '-';
        const char* p = begin + (negative ? 1 : 0);
        PlainNumber n;
        if (p < end && is_digit(*p) && scan_plain(p, end, n)) {
            constexpr std::uint64_t min_mag = std::uint64_t{1} << 63;
            static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                                1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
            std::optional<Number> value;
            if (n.integer()) {
                if (!negative) {
                    value = Number::from_u64(n.mantissa);
                } else if (n.mantissa == 0) {
                    value = Number::from_f64(-0.0);
                } else if (n.mantissa < min_mag) {
                    value = Number::from_i64(-static_cast<std::int64_t>(n.mantissa));
                } else if (n.mantissa == min_mag) {
                    // A larger negative number, such as -9999999999999999999, leaves `value`
                    // empty. It then goes through the general path and comes out as a double.
                    value = Number::from_i64(std::numeric_limits<std::int64_t>::min());
                }
            } else if (n.int_digits + n.frac_digits <= 16 && n.mantissa <= (std::uint64_t{1} << 53)) {
                // Both operands exact and one rounding: the correctly rounded value.
                const double v = static_cast<double>(n.mantissa) / powers[n.frac_digits];
                value = Number::from_f64(negative ? -v : v);
            } else {
                double v = 0;
                // Parsing starts at `begin`, minus sign included, so the sign is not applied a
                // second time as in the branch above.
                auto [ptr, ec] = std::from_chars(begin, n.end, v);
                if (ec == std::errc() && ptr == n.end) value = Number::from_f64(v);
            }
            if (value) {
                pos_ = static_cast<std::size_t>(n.end - data_);
                last_end_ = pos_ - 1;
                return *value;
            }
        }
    }
    int c = peek();
    // Something other than a number is a type error, and invalid_type reads it to say what was
    // found.
    if (c != '-' && !is_digit(c)) return ve_core::unexpected(invalid_type(expected));
    auto t = scan_number();
    if (!t) return ve_core::unexpected(t.error());
    return convert_number(*t);
}

Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
    auto n = read_number(expected);
    if (!n) return ve_core::unexpected(n.error());
    // For a maximum of 255, "300" and "-1" are integers with an invalid value, while "1.0" and
    // "1e2" have the wrong type. "-0" and integers beyond 64 bits arrive as doubles, so they too
    // are refused as floating point.
    switch (n->kind()) {
        case Number::Kind::U64:
            if (n->u64() <= max) return n->u64();
            return ve_core::unexpected(
                data_error_at(last_end_, invalid_value_message(Unexpected::unsigned_integer(n->u64()), expected)));
        case Number::Kind::I64:
            return ve_core::unexpected(
                data_error_at(last_end_, invalid_value_message(Unexpected::signed_integer(n->i64()), expected)));
        case Number::Kind::F64: break;
    }
    return ve_core::unexpected(data_error_at(last_end_, invalid_type_message(Unexpected::floating(n->f64()), expected)));
}

Result<std::int64_t> Reader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
    auto n = read_number(expected);
    if (!n) return ve_core::unexpected(n.error());
    switch (n->kind()) {
        case Number::Kind::U64:
            // The cast needs `max` to be zero or more, which holds for the callers here.
            if (n->u64() <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n->u64());
            return ve_core::unexpected(
                data_error_at(last_end_, invalid_value_message(Unexpected::unsigned_integer(n->u64()), expected)));
        case Number::Kind::I64:
            // The number reader makes this kind only for values below zero, so the lower bound is
            // the one left to test.
            if (n->i64() >= min) return n->i64();
            return ve_core::unexpected(
                data_error_at(last_end_, invalid_value_message(Unexpected::signed_integer(n->i64()), expected)));
        case Number::Kind::F64: break;
    }
    return ve_core::unexpected(data_error_at(last_end_, invalid_type_message(Unexpected::floating(n->f64()), expected)));
}

Result<std::uint8_t> Reader::read_u8(std::string_view expected) {
    auto v = read_unsigned(0xFF, expected);
    if (!v) return ve_core::unexpected(v.error());
    return static_cast<std::uint8_t>(*v);
}

Result<std::uint16_t> Reader::read_u16(std::string_view expected) {
    auto v = read_unsigned(0xFFFF, expected);
    if (!v) return ve_core::unexpected(v.error());
    return static_cast<std::uint16_t>(*v);
}

Result<std::uint32_t> Reader::read_u32(std::string_view expected) {
    auto v = read_unsigned(0xFFFF'FFFF, expected);
    if (!v) return ve_core::unexpected(v.error());
    return static_cast<std::uint32_t>(*v);
}

Result<std::uint64_t> Reader::read_u64(std::string_view expected) {
    return read_unsigned(std::numeric_limits<std::uint64_t>::max(), expected);
}

Result<std::int32_t> Reader::read_i32(std::string_view expected) {
    auto v = read_signed(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), expected);
    if (!v) return ve_core::unexpected(v.error());
    return static_cast<std::int32_t>(*v);
}

Result<std::int64_t> Reader::read_i64(std::string_view expected) {
    return read_signed(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), expected);
}

Result<__int128> Reader::read_i128() {
    int c = peek();
    if (c < 0) return ve_core::unexpected(error_at(size_, msg::eof_value, ErrorKind::Eof));
    // Unlike the other integer readers, this one reports a wrong type as an invalid number,
    // without describing what was found. It reads digits only: from "12.5" it takes 12 and leaves
    // ".5" for the next read to refuse.
    if (c != '-' && !is_digit(c)) return ve_core::unexpected(error_here(msg::invalid_number));
    bool negative = c == '-';
    if (negative) ++pos_;
    if (pos_ >= size_ || !is_digit(data_[pos_])) return ve_core::unexpected(error_here(msg::invalid_number));
    using u128 = unsigned __int128;
    // The negative range reaches one further: the limit is 2^127 after a minus sign and 2^127 - 1
    // without one.
    const u128 limit = (u128{1} << 127) - (negative ? 0 : 1);
    u128 mag = 0;
    if (data_[pos_] == '0') {
        ++pos_;
        if (pos_ < size_ && is_digit(data_[pos_])) return ve_core::unexpected(error_here(msg::invalid_number));
    } else {
        while (pos_ < size_ && is_digit(data_[pos_])) {
            unsigned d = static_cast<unsigned>(data_[pos_] - '0');
            if (mag > (limit - d) / 10) return ve_core::unexpected(error_here(msg::number_out_of_range));
            mag = mag * 10 + d;
            ++pos_;
        }
    }
    last_end_ = pos_ - 1;
    // Negated while still unsigned, because a size of 2^127 does not fit the signed type; the cast
    // then turns it into the lowest value.
    return negative ? static_cast<__int128>(u128{0} - mag) : static_cast<__int128>(mag);
}

Result<double> Reader::read_f64(std::string_view expected) {
    auto n = read_number(expected);
    if (!n) return ve_core::unexpected(n.error());
    // Whole numbers are accepted as well, so "3" reads as 3.0.
    return n->to_f64();
}

Result<float> Reader::read_f32(std::string_view expected) {
    int c = peek();
    if (c != '-' && !is_digit(c)) return ve_core::unexpected(invalid_type(expected));
    // Goes through the two steps itself where read_f64 uses read_number, since the text offsets
    // are needed below for large integers.
    auto t = scan_number();
    if (!t) return ve_core::unexpected(t.error());
    auto n = convert_number(*t);
    if (!n) return ve_core::unexpected(n.error());
    switch (n->kind()) {
        // Converted straight from the integer: going through a double first would round twice and
        // could end on the neighbouring float.
        case Number::Kind::U64: return static_cast<float>(n->u64());
        case Number::Kind::I64: return static_cast<float>(n->i64());
        case Number::Kind::F64: break;
    }
    // The test against zero keeps out "-0", which is an integer in the text but a double in value.
    if (t->integer && n->f64() != 0) {
        // An integer beyond 64 bits: round its exact value once.
        const char* b = data_ + t->begin;
        float f = 0;
        auto [ptr, ec] = std::from_chars(b, data_ + t->end, f);
        if (ec == std::errc()) return f;
        // Too large for a float, for example a 1 followed by 39 zeros; the double still gives the
        // sign.
        return n->f64() < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return narrow_to_f32(n->f64());
}

Result<bool> Reader::read_null_slow() {
    // False leaves the value unread for the caller to read as something else. Once an n is seen
    // there is no way back: "nope" is an error, not false.
    if (peek() != 'n') return false;
    auto lit = parse_literal("ull");
    if (!lit) return ve_core::unexpected(lit.error());
    return true;
}

Result<bool> Reader::read_bool_slow(std::string_view expected) {
    int c = peek();
    if (c == 't' || c == 'f') {
        auto lit = parse_literal(c == 't' ? "rue" : "alse");
        if (!lit) return ve_core::unexpected(lit.error());
        return c == 't';
    }
    return ve_core::unexpected(invalid_type(expected));
}

// --- strings --------------------------------------------------------------------

Result<void> Reader::scan_string(std::string* out, bool check_utf8, bool& escaped) {
    // pos_ is at the opening quote. Without an escape, nothing is copied: the
    // caller takes the text from the input.
    ++pos_;
    // `segment` is the start of the text not yet copied. For a\nb the a is copied at the
    // backslash, the line break is added, and the b is copied at the closing quote.
    std::size_t segment = pos_;
    std::size_t bad_utf8 = std::string::npos;
    escaped = false;
    for (;;) {
        pos_ = detail::run_end<detail::Stop::EscapesAndNonAscii>(data_, pos_, size_);
        if (pos_ >= size_) return ve_core::unexpected(error_at(size_, msg::eof_string, ErrorKind::Eof));
        unsigned char b = static_cast<unsigned char>(data_[pos_]);
        // A byte from 0x80 up can be neither a quote nor a backslash, so stepping over one at a
        // time, when checking is off or has already failed, cannot miss the end of the string.
        if (b >= 0x80) {
            if (check_utf8 && bad_utf8 == std::string::npos) {
                std::size_t w = detail::utf8_length(reinterpret_cast<const unsigned char*>(data_ + pos_), size_ - pos_);
                if (w == 0) {
                    // Reported at the closing quote: a later syntax fault wins.
                    bad_utf8 = pos_;
                    ++pos_;
                } else {
                    pos_ += w;
                }
            } else {
                ++pos_;
            }
            continue;
        }
        if (b == '"') {
            if (bad_utf8 != std::string::npos) return ve_core::unexpected(error_at(bad_utf8, msg::invalid_unicode_code_point));
            // Adds the text after the last escape. With no escape `out` is left untouched, and the
            // caller must go by `escaped` and not by its content.
            if (out && escaped) out->append(data_ + segment, pos_ - segment);
            last_end_ = pos_;
            ++pos_;
            return {};
        }
        if (b < 0x20) return ve_core::unexpected(error_here(msg::control_character));
        // A backslash.
        if (out) {
            // Cleared at the first escape only: a scratch string reused from an earlier read loses
            // its old text, and later escapes keep what has been gathered so far.
            if (!escaped) out->clear();
            out->append(data_ + segment, pos_ - segment);
        }
        escaped = true;
        ++pos_;
        if (pos_ >= size_) return ve_core::unexpected(error_at(size_, msg::eof_string, ErrorKind::Eof));
        char e = data_[pos_];
        char simple = 0;
        switch (e) {
            case '"': simple = '"'; break;
            case '\\': simple = '\\'; break;
            case '/': simple = '/'; break;
            case 'b': simple = '\b'; break;
            case 'f': simple = '\f'; break;
            case 'n': simple = '\n'; break;
            case 'r': simple = '\r'; break;
            case 't': simple = '\t'; break;
            case 'u': break;
            default: return ve_core::unexpected(error_here(msg::invalid_escape));
        }
        ++pos_;
        if (simple != 0) {
            if (out) out->push_back(simple);
            segment = pos_;
            continue;
        }
        // Leaves the cursor just past the fourth digit, so the surrogate errors below use pos_ - 1
        // to point at the last digit.
        auto hex4 = [&]() -> Result<unsigned> {
            unsigned v = 0;
            for (int k = 0; k < 4; ++k) {
                if (pos_ >= size_) return ve_core::unexpected(error_at(size_, msg::eof_string, ErrorKind::Eof));
                int h = hex_value(static_cast<unsigned char>(data_[pos_]));
                if (h < 0) return ve_core::unexpected(error_here(msg::invalid_escape));
                v = v * 16 + static_cast<unsigned>(h);
                ++pos_;
            }
            return v;
        };
        auto unit = hex4();
        if (!unit) return ve_core::unexpected(unit.error());
        if (!out) {
            // Skipping: the escape's syntax is all that matters.
            segment = pos_;
            continue;
        }
        char32_t cp = *unit;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return ve_core::unexpected(error_at(pos_ - 1, msg::lone_leading_surrogate));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            for (char want : {'\\', 'u'}) {
                if (pos_ >= size_) return ve_core::unexpected(error_at(size_, msg::eof_string, ErrorKind::Eof));
                if (data_[pos_] != want) return ve_core::unexpected(error_here(msg::unexpected_end_of_hex_escape));
                ++pos_;
            }
            auto low = hex4();
            if (!low) return ve_core::unexpected(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF) return ve_core::unexpected(error_at(pos_ - 1, msg::lone_leading_surrogate));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        utf8::append(*out, cp);
        segment = pos_;
    }
}

Result<std::string_view> Reader::read_string_view_slow(std::string& scratch, std::string_view expected) {
    if (peek() != '"') return ve_core::unexpected(invalid_type(expected));
    std::size_t begin = pos_ + 1;
    bool escaped = false;
    auto r = scan_string(&scratch, true, escaped);
    if (!r) return ve_core::unexpected(r.error());
    // The view points into scratch here and into the input below. Callers must therefore keep
    // scratch alive and unchanged for as long as they use the result.
    if (escaped) return std::string_view(scratch);
    // last_end_ is the offset of the closing quote, so the length leaves the quote out.
    return std::string_view(data_ + begin, last_end_ - begin);
}

Result<std::string> Reader::read_string(std::string_view expected) {
    std::string scratch;
    auto v = read_string_view(scratch, expected);
    if (!v) return ve_core::unexpected(v.error());
    // The text lies in scratch only if it had an escape, and that string can then be handed over
    // whole; otherwise the view is on the input and is copied.
    if (v->data() == scratch.data()) return scratch;
    return std::string(*v);
}

Result<void> Reader::skip_string() {
    bool escaped = false;
    // The cursor must be on the opening quote. Escapes and control characters are still checked,
    // but UTF-8 is not, and nothing is stored.
    return scan_string(nullptr, false, escaped);
}

Result<Timestamp> Reader::read_timestamp(std::string_view expected) {
    std::string scratch;
    auto text = read_string_view(scratch, expected);
    if (!text) return ve_core::unexpected(text.error());
    auto t = parse_timestamp(*text);
    // The string itself was well formed, so this is a data error, placed at the closing quote.
    if (!t) return ve_core::unexpected(data_error_at(last_end_, std::string(timestamp_error_text(t.error()))));
    return *t;
}

// --- containers -----------------------------------------------------------------

Result<void> Reader::enter_level(std::size_t bracket_offset) {
    // Starting from a budget of 3, two levels open and the third is refused. The count is put back
    // on refusal, because no matching leave_level will follow.
    if (--budget_ <= 0) {
        ++budget_;
        return ve_core::unexpected(error_at(bracket_offset, msg::recursion_limit_exceeded));
    }
    return {};
}

Result<void> Reader::begin_array_slow(std::string_view expected) {
    if (peek() != '[') return ve_core::unexpected(invalid_type(expected));
    auto r = enter_level(pos_);
    if (!r) return r;
    ++pos_;
    return {};
}

std::size_t Reader::element_count_hint() {
    // A hint only: malformed text gives some count here and its error later.
    // The look-ahead is bounded: enough for lists of a few hundred records
    // (growing past a short guess moves every element read so far), and a
    // list promises no more elements than its first 64 KiB could hold, so
    // the room reserved stays within what reading those bytes would take.
    constexpr std::size_t window = 64 * 1024;
    // The cursor must be just past the opening bracket and is not moved. Commas are counted at
    // depth zero only: "1,[2,3],4]" has two, which gives 3 elements, and "]" alone gives 0.
    const std::size_t end = size_ - pos_ > window ? pos_ + window : size_;
    const char* const data = data_;
    std::size_t depth = 0;
    std::size_t commas = 0;
    bool any = false;
    for (std::size_t i = pos_; i < end; ++i) {
        switch (data[i]) {
            case ' ': case '\t': case '\n': case '\r': break;
            case '"': {
                any = true;
                // Strings are most of the bytes of most replies: find their
                // closing quote a block at a time. A quote preceded by an odd
                // run of backslashes is escaped.
                for (;;) {
                    const void* q = std::memchr(data + i + 1, '"', end - i - 1);
                    if (q == nullptr) return commas;
                    i = static_cast<std::size_t>(static_cast<const char*>(q) - data);
                    std::size_t slashes = 0;
                    while (data[i - 1 - slashes] == '\\') ++slashes;
                    // Two backslashes before the quote are one escaped backslash, so the quote
                    // closes the string; with one or three it is part of the text. The count back
                    // stops at the opening quote at the latest.
                    if (slashes % 2 == 0) break;
                }
                break;
            }
            case '[': case '{': any = true; ++depth; break;
            // The guard keeps a stray closing brace from wrapping the unsigned depth.
            case '}': if (depth > 0) --depth; break;
            case ']':
                if (depth == 0) return any ? commas + 1 : 0;
                --depth;
                break;
            case ',': if (depth == 0) ++commas; break;
            default: any = true; break;
        }
    }
    // The list goes on past the window: it holds at least this many.
    return commas;
}

Result<bool> Reader::next_element_slow(bool& first) {
    int c = peek();
    // The bracket stays unread for end_array to take. The caller sets `first` to true before the
    // first call and reads one whole value after each true result.
    if (c == ']') return false;
    if (c < 0) return ve_core::unexpected(error_at(size_, msg::eof_list, ErrorKind::Eof));
    if (first) {
        first = false;
        return true;
    }
    if (c != ',') return ve_core::unexpected(error_here(msg::expected_list_comma_or_end));
    ++pos_;
    // The comma is already taken, so a bracket here means a trailing comma and not the end of the
    // list.
    if (peek() == ']') return ve_core::unexpected(error_here(msg::trailing_comma));
    return true;
}

Result<void> Reader::end_array_slow() {
    int c = peek();
    if (c == ']') {
        ++pos_;
        // Gives back the level begin_array took; without this, arrays side by side would use up
        // the nesting limit.
        leave_level();
        return {};
    }
    // Reached when a caller ends the array while elements remain. A comma followed by a bracket is
    // named as a trailing comma, anything else as trailing characters.
    if (c == ',') {
        ++pos_;
        if (peek() == ']') return ve_core::unexpected(error_here(msg::trailing_comma));
        return ve_core::unexpected(error_here(msg::trailing_characters));
    }
    if (c < 0) return ve_core::unexpected(error_at(size_, msg::eof_list, ErrorKind::Eof));
    return ve_core::unexpected(error_here(msg::trailing_characters));
}

Result<void> Reader::begin_object_slow(std::string_view expected) {
    if (peek() != '{') return ve_core::unexpected(invalid_type(expected));
    auto r = enter_level(pos_);
    if (!r) return r;
    ++pos_;
    return {};
}

Result<std::optional<std::string_view>> Reader::next_key_slow(bool& first, std::string& scratch) {
    int c = peek();
    // An empty optional means the object is over, with the brace left for end_object. A key may
    // lie in scratch, so it has to be used before scratch is written again.
    if (c == '}') return std::optional<std::string_view>();
    if (c < 0) return ve_core::unexpected(error_at(size_, msg::eof_object, ErrorKind::Eof));
    if (first) {
        first = false;
    } else if (c == ',') {
        ++pos_;
        // Looked at again after the comma, so the checks below serve the first key and the later
        // ones alike.
        c = peek();
    } else {
        return ve_core::unexpected(error_here(msg::expected_object_comma_or_end));
    }
    if (c == '"') {
        auto key = read_string_view(scratch);
        if (!key) return ve_core::unexpected(key.error());
        // Kept apart because reading the member's value moves last_end_ on.
        last_key_end_ = last_end_;
        return std::optional<std::string_view>(*key);
    }
    if (c == '}') return ve_core::unexpected(error_here(msg::trailing_comma));
    if (c < 0) return ve_core::unexpected(error_at(size_, msg::eof_value, ErrorKind::Eof));
    return ve_core::unexpected(error_here(msg::key_must_be_a_string));
}

Result<void> Reader::expect_colon_slow() {
    int c = peek();
    if (c == ':') {
        ++pos_;
        return {};
    }
    if (c < 0) return ve_core::unexpected(error_at(size_, msg::eof_object, ErrorKind::Eof));
    return ve_core::unexpected(error_here(msg::expected_colon));
}

Result<void> Reader::end_object_slow() {
    int c = peek();
    if (c == '}') {
        ++pos_;
        leave_level();
        return {};
    }
    if (c == ',') return ve_core::unexpected(error_here(msg::trailing_comma));
    if (c < 0) return ve_core::unexpected(error_at(size_, msg::eof_object, ErrorKind::Eof));
    return ve_core::unexpected(error_here(msg::trailing_characters));
}

// --- skipping and describing ------------------------------------------------------

Result<void> Reader::skip_value() {
    // One byte per open container: the stack lives on the heap, so depth costs
    // memory in proportion to the input, never call stack.
    std::vector<char> open;
    auto eof = [&](std::string_view m) { return ve_core::unexpected(error_at(size_, m, ErrorKind::Eof)); };
    for (;;) {
        // A value starts here.
        int c = peek();
        // True once the value is complete, which covers empty containers too. It is false after
        // opening a container with content, where the cursor already stands at an inner value.
        bool closed_scalar = true;
        switch (c) {
            case -1: return eof(msg::eof_value);
            case 'n': {
                auto r = parse_literal("ull");
                if (!r) return r;
                break;
            }
            case 't': {
                auto r = parse_literal("rue");
                if (!r) return r;
                break;
            }
            case 'f': {
                auto r = parse_literal("alse");
                if (!r) return r;
                break;
            }
            case '"': {
                auto r = skip_string();
                if (!r) return r;
                break;
            }
            case '[': {
                ++pos_;
                int d = peek();
                if (d < 0) return eof(msg::eof_list);
                if (d == ']') {
                    ++pos_;
                    break;
                }
                open.push_back('[');
                closed_scalar = false;
                break;
            }
            case '{': {
                ++pos_;
                int d = peek();
                if (d < 0) return eof(msg::eof_object);
                if (d == '}') {
                    ++pos_;
                    break;
                }
                if (d != '"') return ve_core::unexpected(error_here(msg::key_must_be_a_string));
                // The first key and its colon are taken here, so the outer loop starts at a value
                // for objects just as for arrays.
                auto k = skip_string();
                if (!k) return k;
                auto colon = expect_colon();
                if (!colon) return colon;
                open.push_back('{');
                closed_scalar = false;
                break;
            }
            default: {
                if (c == '-' || is_digit(c)) {
                    // Scanned but not converted, so a number out of range, such as 1e999, is
                    // skipped without an error.
                    auto t = scan_number();
                    if (!t) return ve_core::unexpected(t.error());
                    break;
                }
                return ve_core::unexpected(error_here(msg::expected_value));
            }
        }
        if (!closed_scalar) continue;
        // After a complete value: close containers or move to the next member.
        for (;;) {
            // Stops right behind the skipped value without looking further. In [1,{"a":2}] the 2
            // is followed by two closings in this loop, which empty the stack and end the skip.
            // Nesting here does not draw on budget_.
            if (open.empty()) return {};
            int d = peek();
            if (open.back() == '[') {
                if (d < 0) return eof(msg::eof_list);
                if (d == ']') {
                    ++pos_;
                    open.pop_back();
                    continue;
                }
                if (d != ',') return ve_core::unexpected(error_here(msg::expected_list_comma_or_end));
                ++pos_;
                if (peek() == ']') return ve_core::unexpected(error_here(msg::trailing_comma));
                break;
            }
            if (d < 0) return eof(msg::eof_object);
            if (d == '}') {
                ++pos_;
                open.pop_back();
                continue;
            }
            if (d != ',') return ve_core::unexpected(error_here(msg::expected_object_comma_or_end));
            // Takes the comma, the next key and its colon in one go, then leaves this loop with
            // the cursor at the member's value.
            ++pos_;
            int k = peek();
            if (k == '}') return ve_core::unexpected(error_here(msg::trailing_comma));
            if (k < 0) return eof(msg::eof_value);
            if (k != '"') return ve_core::unexpected(error_here(msg::key_must_be_a_string));
            auto key = skip_string();
            if (!key) return key;
            auto colon = expect_colon();
            if (!colon) return colon;
            break;
        }
    }
}

Result<Unexpected> Reader::describe_next() {
    int c = peek();
    switch (c) {
        case -1: return ve_core::unexpected(error_at(size_, msg::eof_value, ErrorKind::Eof));
        case 'n': {
            auto r = parse_literal("ull");
            if (!r) return ve_core::unexpected(r.error());
            return Unexpected::null();
        }
        case 't':
        case 'f': {
            auto r = parse_literal(c == 't' ? "rue" : "alse");
            if (!r) return ve_core::unexpected(r.error());
            return Unexpected::boolean(c == 't');
        }
        case '"': {
            auto s = read_string();
            if (!s) return ve_core::unexpected(s.error());
            return Unexpected::string(std::move(*s));
        }
        case '[':
            // Only the bracket is looked at: the cursor stays on it and the error points to it.
            // Scalars, in contrast, are read to their end.
            last_end_ = pos_;
            return Unexpected::sequence();
        case '{':
            last_end_ = pos_;
            return Unexpected::map();
        default: break;
    }
    if (c == '-' || is_digit(c)) {
        auto t = scan_number();
        if (!t) return ve_core::unexpected(t.error());
        auto n = convert_number(*t);
        if (!n) return ve_core::unexpected(n.error());
        switch (n->kind()) {
            case Number::Kind::U64: return Unexpected::unsigned_integer(n->u64());
            case Number::Kind::I64: return Unexpected::signed_integer(n->i64());
            case Number::Kind::F64: return Unexpected::floating(n->f64());
        }
    }
    return ve_core::unexpected(error_here(msg::expected_value));
}

Error Reader::invalid_type(std::string_view expected) {
    auto found = describe_next();
    // If the value found is itself malformed, that error is given in place of the type mismatch.
    if (!found) return found.error();
    return data_error_at(last_end_, invalid_type_message(*found, expected));
}

}  // namespace ve_core::json
