#include "ve_core/json/number_format.hpp"

#include <charconv>
#include <cmath>

namespace ve_core::json {
namespace {

// Shortest round-trip digits d1..dn and the decimal exponent E of d1.
struct Digits {
    char digits[24];
    int count = 0;
    int exponent = 0;
    bool negative = false;
};

template <class F>
Digits shortest_digits(F v) {
    char buf[48];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    const char* end = res.ptr;
    Digits d;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    for (; p < end && *p != 'e'; ++p) {
        if (*p != '.') d.digits[d.count++] = *p;
    }
    ++p;  // 'e'
    bool neg_exp = *p == '-';
    ++p;  // sign
    int e = 0;
    for (; p < end; ++p) e = e * 10 + (*p - '0');
    d.exponent = neg_exp ? -e : e;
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

template <class F>
void append_float(std::string& out, F v, int lowest_plain, int highest_plain) {
    if (!std::isfinite(v)) {
        out.append("null");
        return;
    }
    Digits d = shortest_digits(v);
    char buf[48];
    char* end = d.exponent >= lowest_plain && d.exponent <= highest_plain ? write_plain(buf, d) : write_scientific(buf, d);
    out.append(buf, end);
}

}  // namespace

void append_f64(std::string& out, double v) { append_float(out, v, -5, 15); }

void append_f32(std::string& out, float v) { append_float(out, v, -6, 12); }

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
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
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
