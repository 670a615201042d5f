/*
 * Does arithmetic on times held as whole ticks of a timescale. Operands on different timescales
 * are first rescaled to a common one, then added or subtracted in 128 bits and clamped to 64, so
 * overflow saturates instead of wrapping. A timescale of zero or less is read as the default one.
 */
#include "render/composition/media_time.hpp"

#include <cmath>
#include <limits>
#include <numeric>

namespace kestrova::render {
namespace {

using Wide = __int128;

std::int64_t clampToTicks(Wide v) {
    constexpr Wide lo = std::numeric_limits<std::int64_t>::min();
    constexpr Wide hi = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v < lo ? lo : (v > hi ? hi : v));
}

// num / den rounded half away from zero; den > 0.
Wide divideRounded(Wide num, Wide den) {
    Wide q = num / den;
    Wide r = num % den;
    if (r < 0) r = -r;
    // Division truncates towards zero, so a remainder of half or more moves q outward: 7/2 goes
    // from 3 to 4, -7/2 from -3 to -4.
    if (2 * r >= den) q += num < 0 ? -1 : 1;
    return q;
}

std::int32_t validScale(std::int32_t timescale) {
    return timescale > 0 ? timescale : MediaTime::defaultTimescale;
}

std::int32_t finerScale(std::int32_t a, std::int32_t b) {
    // The least common multiple holds both operands exactly: 1/24 + 1/30 becomes 5/120 + 4/120. If
    // it exceeds 32 bits the larger scale is used and the other operand may be rounded.
    const std::int64_t l = std::lcm(static_cast<std::int64_t>(a), static_cast<std::int64_t>(b));
    if (l <= std::numeric_limits<std::int32_t>::max()) return static_cast<std::int32_t>(l);
    return std::max(a, b);
}

}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
    timescale = validScale(timescale);
    // NaN and both infinities become zero.
    if (!std::isfinite(seconds)) return MediaTime{0, timescale};
    const double ticks = std::round(seconds * timescale);  // std::round: halves away from zero
    // Just under 2^63, since converting a double outside the 64-bit range is undefined.
    constexpr double limit = 9.2e18;
    if (ticks >= limit) return MediaTime{std::numeric_limits<std::int64_t>::max(), timescale};
    if (ticks <= -limit) return MediaTime{std::numeric_limits<std::int64_t>::min(), timescale};
    return MediaTime{static_cast<std::int64_t>(ticks), timescale};
}

double MediaTime::seconds() const {
    return static_cast<double>(value) / static_cast<double>(validScale(timescale));
}

MediaTime MediaTime::rescaled(std::int32_t newTimescale) const {
    newTimescale = validScale(newTimescale);
    const std::int32_t own = validScale(timescale);
    if (newTimescale == own) return *this;
    // The 64-bit value times a 32-bit scale always fits 128 bits; only the quotient needs
    // clamping.
    return MediaTime{clampToTicks(divideRounded(static_cast<Wide>(value) * newTimescale, own)),
                     newTimescale};
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) {
    if (a.timescale == b.timescale && a.timescale > 0) {
        return MediaTime{clampToTicks(static_cast<Wide>(a.value) + b.value), a.timescale};
    }
    const std::int32_t s = finerScale(validScale(a.timescale), validScale(b.timescale));
    const MediaTime x = a.rescaled(s), y = b.rescaled(s);
    return MediaTime{clampToTicks(static_cast<Wide>(x.value) + y.value), s};
}

MediaTime operator-(const MediaTime& a, const MediaTime& b) {
    if (a.timescale == b.timescale && a.timescale > 0) {
        return MediaTime{clampToTicks(static_cast<Wide>(a.value) - b.value), a.timescale};
    }
    const std::int32_t s = finerScale(validScale(a.timescale), validScale(b.timescale));
    const MediaTime x = a.rescaled(s), y = b.rescaled(s);
    return MediaTime{clampToTicks(static_cast<Wide>(x.value) - y.value), s};
}

}  // namespace kestrova::render
