#include "vesk/history/codec/decimal_run.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <optional>

#include "vesk/primitives/fatal.hpp"

namespace vesk::compact {
namespace {

constexpr int kMaxExponent = 22;  // 10^22 is the largest power of ten a double holds exactly
constexpr std::int64_t kMaxMantissa = (std::int64_t{1} << 53) - 1;
constexpr std::uint8_t kMaxWidth = 54;
// A run only raises its power of ten while it is this short: one late value with more
// digits must not widen every offset of a long run.
constexpr std::size_t kRaiseWhileShorter = 4;
constexpr std::size_t kPlainDoubleBytes = 9;  // a tag and eight bytes, in either value form

constexpr std::array<double, kMaxExponent + 1> kPow10 = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The integer m with x == m / 10^e exactly as the reader computes it, if there is one
// that the reader accepts.
std::optional<std::int64_t> mantissa_at(double x, int e) {
    const double y = x * kPow10[static_cast<std::size_t>(e)];
    if (!(std::fabs(y) <= static_cast<double>(kMaxMantissa))) return std::nullopt;
    const auto m = static_cast<std::int64_t>(std::nearbyint(y));
    const double back = static_cast<double>(m) / kPow10[static_cast<std::size_t>(e)];
    if (std::bit_cast<std::uint64_t>(back) != std::bit_cast<std::uint64_t>(x)) return std::nullopt;
    return m;
}

std::size_t uleb_len(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

std::uint8_t width_of(std::int64_t lo, std::int64_t hi) {
    const auto spread = static_cast<std::uint64_t>(hi - lo);
    return static_cast<std::uint8_t>(std::max(1, static_cast<int>(std::bit_width(spread))));
}

std::size_t run_bytes(std::size_t k, std::int64_t lo, std::int64_t hi) {
    return 1 + uleb_len(k) + 1 + uleb_len(zigzag64(lo)) + 1 + (k * width_of(lo, hi) + 7) / 8;
}

struct Scan {
    std::size_t len = 0;
    int exponent = 0;
    std::int64_t lo = 0;
    std::int64_t hi = 0;
};

// The longest run from `from` on, its power of ten and its mantissa range.
Scan scan_run(std::span<const VeskValue> values, std::size_t from) {
    Scan s;
    const double* first = from < values.size() ? values[from].as_double() : nullptr;
    if (first == nullptr) return s;
    for (int e = 0; e <= kMaxExponent; ++e) {
        if (auto m = mantissa_at(*first, e)) {
            s = Scan{1, e, *m, *m};
            break;
        }
    }
    if (s.len == 0) return s;
    for (std::size_t j = from + 1; j < values.size(); ++j) {
        const double* x = values[j].as_double();
        if (x == nullptr) break;
        if (auto m = mantissa_at(*x, s.exponent)) {
            s.lo = std::min(s.lo, *m);
            s.hi = std::max(s.hi, *m);
            ++s.len;
            continue;
        }
        if (s.len >= kRaiseWhileShorter) break;
        // A higher power of ten for the whole run, if every value so far still fits it.
        std::optional<Scan> raised;
        for (int e = s.exponent + 1; e <= kMaxExponent && !raised; ++e) {
            auto m = mantissa_at(*x, e);
            if (!m) continue;
            Scan t{s.len + 1, e, *m, *m};
            for (std::size_t i = from; i < j && t.len != 0; ++i) {
                auto mi = mantissa_at(*values[i].as_double(), e);
                if (!mi) t.len = 0;
                else {
                    t.lo = std::min(t.lo, *mi);
                    t.hi = std::max(t.hi, *mi);
                }
            }
            if (t.len != 0) raised = t;
        }
        if (!raised) break;
        s = *raised;
    }
    return s;
}

}  // namespace

std::size_t decimal_run_length(std::span<const VeskValue> values, std::size_t from) {
    const Scan s = scan_run(values, from);
    if (s.len == 0 || run_bytes(s.len, s.lo, s.hi) >= s.len * kPlainDoubleBytes) return 0;
    return s.len;
}

void write_decimal_run(ByteVec& out, std::span<const VeskValue> values) {
    const Scan s = scan_run(values, 0);
    VESK_CHECK(s.len == values.size(), "decimal run: values changed between scan and write");
    const std::uint8_t width = width_of(s.lo, s.hi);
    write_u64(out, s.len);
    out.push_back(static_cast<std::uint8_t>(s.exponent));
    write_i64(out, s.lo);
    out.push_back(width);
    // Fewer than 8 bits wait in `acc` before each offset, and offsets take at most 54.
    std::uint64_t acc = 0;
    int bits = 0;
    for (const VeskValue& v : values) {
        acc |= static_cast<std::uint64_t>(*mantissa_at(*v.as_double(), s.exponent) - s.lo) << bits;
        bits += width;
        for (; bits >= 8; bits -= 8, acc >>= 8) out.push_back(static_cast<std::uint8_t>(acc));
    }
    if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc));
}

namespace {

template <bool kBuild>
CResult<std::uint64_t> walk_decimal_run(Reader& reader, std::uint64_t max, VeskValueList* out) {
    auto k = reader.u64();
    if (!k.has_value()) return ve_core::unexpected(k.error());
    auto e = reader.u8();
    if (!e.has_value()) return ve_core::unexpected(e.error());
    auto base = reader.i64();
    if (!base.has_value()) return ve_core::unexpected(base.error());
    auto width = reader.u8();
    if (!width.has_value()) return ve_core::unexpected(width.error());
    if (*k == 0 || *k > max || *e > kMaxExponent || *width == 0 || *width > kMaxWidth || *base > kMaxMantissa ||
        *base < -kMaxMantissa) {
        return fail(CompactError::Kind::BadTag);
    }
    // Every element takes at least one bit, so a short input cannot claim many.
    if (*k > reader.remaining() * 8) return fail(CompactError::Kind::UnexpectedEnd);
    auto packed = reader.take((*k * *width + 7) / 8);
    if (!packed.has_value()) return ve_core::unexpected(packed.error());
    if constexpr (kBuild) out->reserve(out->size() + static_cast<std::size_t>(*k));
    const double scale = kPow10[*e];
    const std::uint64_t mask = (std::uint64_t{1} << *width) - 1;
    std::uint64_t acc = 0;
    int bits = 0;
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < *k; ++i) {
        while (bits < *width) {
            acc |= static_cast<std::uint64_t>((*packed)[at++]) << bits;
            bits += 8;
        }
        const std::uint64_t offset = acc & mask;
        acc >>= *width;
        bits -= *width;
        if (offset > static_cast<std::uint64_t>(kMaxMantissa - *base)) return fail(CompactError::Kind::BadTag);
        if constexpr (kBuild) {
            const std::int64_t m = *base + static_cast<std::int64_t>(offset);
            out->emplace_back(static_cast<double>(m) / scale);
        }
    }
    return *k;
}

}  // namespace

CResult<std::uint64_t> read_decimal_run(Reader& reader, std::uint64_t max, VeskValueList& out) {
    return walk_decimal_run<true>(reader, max, &out);
}

CResult<std::uint64_t> skip_decimal_run(Reader& reader, std::uint64_t max) {
    return walk_decimal_run<false>(reader, max, nullptr);
}

}  // namespace vesk::compact
