#pragma once
// A point or length of media time as a whole number of ticks over a timescale, so
// placements computed from the same seconds always meet exactly.
#include <compare>
#include <cstdint>

namespace kestrova::render {

struct MediaTime {
    // Ticks per second of the times the builder makes.
    static constexpr std::int32_t defaultTimescale = 600;

    std::int64_t value = 0;
    std::int32_t timescale = defaultTimescale;  // above 0; anything else reads as 600

    // Rounds half away from zero; a number that is not finite gives 0 and one out
    // of range the nearest representable time.
    static MediaTime fromSeconds(double seconds, std::int32_t timescale = defaultTimescale);
    static MediaTime zero() { return {}; }

    double seconds() const;
    std::int32_t scale() const { return timescale > 0 ? timescale : defaultTimescale; }
    // The same time on another timescale, rounded half away from zero.
    MediaTime rescaled(std::int32_t newTimescale) const;

    // Exact, through 128-bit cross products, whatever the two timescales. Inline:
    // frame lookups compare times in every step of their searches.
    friend bool operator==(const MediaTime& a, const MediaTime& b) {
        if (a.timescale == b.timescale) return a.value == b.value;
        return static_cast<__int128>(a.value) * b.scale() == static_cast<__int128>(b.value) * a.scale();
    }
    friend std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
        if (a.timescale == b.timescale) return a.value <=> b.value;
        const __int128 l = static_cast<__int128>(a.value) * b.scale();
        const __int128 r = static_cast<__int128>(b.value) * a.scale();
        return l < r ? std::strong_ordering::less
                     : (l > r ? std::strong_ordering::greater : std::strong_ordering::equal);
    }

    // On the finer of the two timescales (exact when one divides the other).
    friend MediaTime operator+(const MediaTime& a, const MediaTime& b);
    friend MediaTime operator-(const MediaTime& a, const MediaTime& b);
};

inline MediaTime max(const MediaTime& a, const MediaTime& b) { return a < b ? b : a; }
inline MediaTime min(const MediaTime& a, const MediaTime& b) { return b < a ? b : a; }

}  // namespace kestrova::render
