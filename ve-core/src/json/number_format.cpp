#include "ve_core/json/number_format.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ve_core::json {
namespace {

// Shortest round-trip digits d1..dn and the decimal exponent E of d1.
struct Digits {
    // 17 digits at most; the rest is room for copies of a fixed size.
    char digits[40];
    int count = 0;
    int exponent = 0;
    bool negative = false;
};

// Exact powers of ten as doubles.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The shortest digits of a double that some decimal of at most 15 significant
// digits reads back as (24.0, 0.35, 1234.125): most numbers of most documents.
// Two such decimals lie further apart than the doubles around either, so at
// most one reads back as `v`; scaled to fifteen digits it is the nearest
// integer to v·10^q, which reads back exactly when v / 10^q of it is v itself
// (both operands exact, one rounding). The shortest digits are that
// integer's without its trailing zeros. False for every other double.
bool short_decimal_digits(double v, Digits& d) {
    const double a = std::fabs(v);
    d.negative = std::signbit(v);
    if (a == 0) {
        d.digits[0] = '0';
        d.count = 1;
        d.exponent = 0;
        return true;
    }
    if (!(a >= 1e-5 && a < 1e15)) return false;
    // floor(log10(a)) from the binary exponent, perhaps one too low.
    const int e2 = static_cast<int>((std::bit_cast<std::uint64_t>(a) >> 52) & 0x7FF) - 1023;
    const int e10 = (e2 * 78913) >> 18;
    int q = 14 - e10;
    double x = 0;
    double r = 0;
    for (int tries = 0; tries < 2; ++tries) {
        if (q < 0 || q > 22) return false;
        x = a * exact_powers_of_ten[q];
        // The nearest integer (x < 2^52): adding 2^52 leaves no fraction bits.
        r = (x + 0x1p52) - 0x1p52;
        if (r >= 1e15) {
            --q;
            continue;
        }
        break;
    }
    // Such a decimal lies within half an ulp of `a`, which is under 0.12 at
    // this scale, and the product rounds by at most 0.07 more: a fraction
    // further from an integer rules it out without the division.
    if (std::fabs(x - r) > 0.25) return false;
    if (r < 1e14 || r >= 1e15 || r / exact_powers_of_ten[q] != a) return false;
    // Fifteen digits, two at a time, then the trailing zeros dropped.
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // In two halves of seven and eight digits, worked out side by side.
    const auto m = static_cast<std::uint64_t>(r);
    auto high = static_cast<std::uint32_t>(m / 100'000'000);
    auto low = static_cast<std::uint32_t>(m % 100'000'000);
    for (int i = 5; i >= 1; i -= 2) {
        std::memcpy(d.digits + i, pairs + 2 * (high % 100), 2);
        std::memcpy(d.digits + i + 8, pairs + 2 * (low % 100), 2);
        high /= 100;
        low /= 100;
    }
    d.digits[0] = static_cast<char>('0' + high);
    std::memcpy(d.digits + 7, pairs + 2 * low, 2);
    int count = 15;
    while (d.digits[count - 1] == '0') --count;
    d.count = count;
    d.exponent = 14 - q;
    return true;
}

template <class F>
Digits shortest_digits(F v) {
    if constexpr (std::is_same_v<F, double>) {
        Digits d;
        if (short_decimal_digits(v, d)) return d;
    }
    // "-d.ddde-dd": the digits whole after the first, the exponent of two or
    // three digits at the end.
    char buf[48];
    const char* const end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    Digits d;
    const char* p = buf;
    d.negative = *p == '-';
    p += d.negative ? 1 : 0;
    const char* e = end[-4] == 'e' ? end - 4 : end - 5;
    d.digits[0] = p[0];
    const auto rest = e - p - 2;
    if (rest > 0) std::memcpy(d.digits + 1, p + 2, static_cast<std::size_t>(rest));
    d.count = rest > 0 ? 1 + static_cast<int>(rest) : 1;
    int x = 0;
    for (const char* q = e + 2; q < end; ++q) x = x * 10 + (*q - '0');
    d.exponent = e[1] == '-' ? -x : x;
    return d;
}

// Plain decimal layout into `buf` (room for 17 digits, up to 330 zeros, sign,
// point and ".0" is asked of callers that allow any exponent).
char* write_plain(char* p, const Digits& d) {
    if (d.negative) *p++ = '-';
    const int n = d.count;
    const int e = d.exponent;
    if (e >= 0) {
        if (n <= e + 1) {
            for (int i = 0; i < n; ++i) *p++ = d.digits[i];
            for (int i = 0; i < e + 1 - n; ++i) *p++ = '0';
            *p++ = '.';
            *p++ = '0';
        } else {
            for (int i = 0; i < e + 1; ++i) *p++ = d.digits[i];
            *p++ = '.';
            for (int i = e + 1; i < n; ++i) *p++ = d.digits[i];
        }
    } else {
        *p++ = '0';
        *p++ = '.';
        for (int i = 0; i < -e - 1; ++i) *p++ = '0';
        for (int i = 0; i < n; ++i) *p++ = d.digits[i];
    }
    return p;
}

char* write_scientific(char* p, const Digits& d) {
    if (d.negative) *p++ = '-';
    *p++ = d.digits[0];
    if (d.count > 1) {
        *p++ = '.';
        for (int i = 1; i < d.count; ++i) *p++ = d.digits[i];
    }
    *p++ = 'e';
    *p++ = d.exponent < 0 ? '-' : '+';
    int e = d.exponent < 0 ? -d.exponent : d.exponent;
    if (e >= 100) *p++ = static_cast<char>('0' + e / 100);
    if (e >= 10) *p++ = static_cast<char>('0' + e / 10 % 10);
    *p++ = static_cast<char>('0' + e % 10);
    return p;
}

// write_plain for exponents from -7 to 15, by copies of a fixed size that
// may run past what they mean to write (into max_number_text bytes at `p`).
char* write_plain_near(char* p, const Digits& d) {
    static_assert(max_number_text >= 1 + 16 + 16 + 2 && sizeof d.digits >= 16 + 16 + 8);
    *p = '-';
    p += d.negative ? 1 : 0;
    const int n = d.count;
    const int e = d.exponent;
    if (e >= 0) {
        std::memcpy(p, d.digits, 16);
        if (n <= e + 1) {
            std::memset(p + n, '0', 16);
            p += e + 1;
            std::memcpy(p, ".0", 2);
            return p + 2;
        }
        p += e + 1;
        *p++ = '.';
        std::memcpy(p, d.digits + e + 1, 16);
        return p + (n - e - 1);
    }
    std::memcpy(p, "0.000000", 8);
    p += 1 - e;
    std::memcpy(p, d.digits, 24);
    return p + n;
}

template <class F>
char* put_float(char* out, F v, int lowest_plain, int highest_plain) {
    if (!std::isfinite(v)) {
        std::memcpy(out, "null", 4);
        return out + 4;
    }
    Digits d = shortest_digits(v);
    return d.exponent >= lowest_plain && d.exponent <= highest_plain ? write_plain_near(out, d)
                                                                     : write_scientific(out, d);
}

}  // namespace

char* write_f64(char* out, double v) { return put_float(out, v, -5, 15); }

char* write_u64(char* out, std::uint64_t v) { return std::to_chars(out, out + max_number_text, v).ptr; }

char* write_i64(char* out, std::int64_t v) { return std::to_chars(out, out + max_number_text, v).ptr; }

void append_f64(std::string& out, double v) {
    char buf[max_number_text];
    out.append(buf, write_f64(buf, v));
}

void append_f32(std::string& out, float v) {
    char buf[max_number_text];
    out.append(buf, put_float(buf, v, -6, 12));
}

std::string format_f64(double v) {
    std::string out;
    append_f64(out, v);
    return out;
}

std::string format_f32(float v) {
    std::string out;
    append_f32(out, v);
    return out;
}

void append_float_plain(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out.append(std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf"));
        return;
    }
    // Up to 17 digits and 324 zeros around the point.
    char buf[360];
    out.append(buf, write_plain(buf, shortest_digits(v)));
}

std::string format_float_plain(double v) {
    std::string out;
    append_float_plain(out, v);
    return out;
}

void append_u64(std::string& out, std::uint64_t v) {
    char buf[max_number_text];
    out.append(buf, write_u64(buf, v));
}

void append_i64(std::string& out, std::int64_t v) {
    char buf[max_number_text];
    out.append(buf, write_i64(buf, v));
}

void append_i128(std::string& out, __int128 v) {
    using u128 = unsigned __int128;
    u128 mag = v < 0 ? u128{0} - static_cast<u128>(v) : static_cast<u128>(v);
    char buf[48];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(mag % 10));
        mag /= 10;
    } while (mag != 0);
    if (v < 0) *--p = '-';
    out.append(p, buf + sizeof buf);
}

std::string format_i128(__int128 v) {
    std::string out;
    append_i128(out, v);
    return out;
}

}  // namespace ve_core::json
