/*
 * Maps a composition time to the source time a segment plays there, scaling the offset into the
 * segment by the ratio of the two durations. The scaling is one 128-bit division, so it rounds
 * once.
 */
#include "render/composition/segment.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

namespace kestrova::render {

MediaTime Segment::sourceTimeAt(const MediaTime& t) const {
    const MediaTime offset = t - target.start;
    // Also keeps a target without length from dividing by zero below.
    if (target.duration == sourceRange.duration || target.duration <= MediaTime::zero()) {
        return sourceRange.start + offset;
    }
    // offset x sourceDur / targetDur on the finer of the offset's and the source's scale.
    using Wide = __int128;
    const std::int64_t finer = std::lcm(static_cast<std::int64_t>(offset.timescale),
                                        static_cast<std::int64_t>(sourceRange.start.timescale));
    const std::int32_t scale = finer <= std::numeric_limits<std::int32_t>::max()
                                   ? static_cast<std::int32_t>(finer)
                                   : std::max(offset.timescale, sourceRange.start.timescale);
    // With every scale at 600, a 4 s target playing 2 s of source maps offset 1800 to 1800 x 1200
    // / 2400 = 900 ticks, or 1.5 s.
    const Wide num = static_cast<Wide>(offset.value) * sourceRange.duration.value *
                     target.duration.timescale * scale;
    const Wide den = static_cast<Wide>(offset.timescale) * sourceRange.duration.timescale *
                     target.duration.value;
    Wide q = num / den;
    Wide r = num % den;
    if (r < 0) r = -r;
    // Rounds half away from zero, for either sign.
    if (2 * r >= (den < 0 ? -den : den)) q += ((num < 0) != (den < 0)) ? -1 : 1;
    constexpr Wide lo = std::numeric_limits<std::int64_t>::min();
    constexpr Wide hi = std::numeric_limits<std::int64_t>::max();
    const auto ticks = static_cast<std::int64_t>(q < lo ? lo : (q > hi ? hi : q));
    return sourceRange.start + MediaTime{ticks, scale};
}

}  // namespace kestrova::render
