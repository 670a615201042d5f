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

void append_plain(std::string& out, const Digits& d) {
    if (d.negative) out.push_back('-');
    const int n = d.count;
    const int e = d.exponent;
    if (e >= 0) {
        if (n <= e + 1) {
            out.append(d.digits, static_cast<std::size_t>(n));
            out.append(static_cast<std::size_t>(e + 1 - n), '0');
            out.append(".0");
        } else {
            out.append(d.digits, static_cast<std::size_t>(e + 1));
            out.push_back('.');
            out.append(d.digits + e + 1, static_cast<std::size_t>(n - e - 1));
        }
    } else {
        out.append("0.");
        out.append(static_cast<std::size_t>(-e - 1), '0');
        out.append(d.digits, static_cast<std::size_t>(n));
    }
}

void append_scientific(std::string& out, const Digits& d) {
    if (d.negative) out.push_back('-');
    out.push_back(d.digits[0]);
    if (d.count > 1) {
        out.push_back('.');
        out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
    }
    out.push_back('e');
    out.push_back(d.exponent < 0 ? '-' : '+');
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, d.exponent < 0 ? -d.exponent : d.exponent);
    out.append(buf, r.ptr);
}

template <class F>
void append_float(std::string& out, F v, int lowest_plain, int highest_plain) {
    if (!std::isfinite(v)) {
        out.append("null");
        return;
    }
    Digits d = shortest_digits(v);
    if (d.exponent >= lowest_plain && d.exponent <= highest_plain) {
        append_plain(out, d);
    } else {
        append_scientific(out, d);
    }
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
    append_plain(out, shortest_digits(v));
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
