/*
 * Finds the segments of a track by time with binary searches over segment ends. index prepares
 * those ends as plain ticks or, on mixed timescales, as times; segmentAt uses whichever is there
 * and otherwise searches the segments, as segmentsIn does every time. All of it relies on segments
 * being contiguous and in time order, which keeps the ends sorted.
 */
#include "render/composition/track.hpp"

#include <algorithm>
#include <limits>

namespace kestrova::render {

MediaTime Track::end() const {
    return segments.empty() ? MediaTime::zero() : segments.back().target.end();
}

// Leaves at most one of the two arrays filled, and both empty for a short track, which is how
// segmentAt tells which search to use.
void Track::index() {
    segmentEnds.clear();
    if (segments.size() < kIndexedFrom) {
        segmentEndScale = 0;
        segmentEndTicks.clear();
        return;
    }
    segmentEndScale = segments.front().target.end().scale();
    const bool oneScale = std::all_of(segments.begin(), segments.end(),
                                      [&](const Segment& s) { return s.target.end().scale() == segmentEndScale; });
    if (oneScale) {
        segmentEndTicks.assign(segments.size(), [&](std::size_t i) { return segments[i].target.end().value; });
    } else {
        segmentEndScale = 0;
        segmentEndTicks.clear();
    }
    // Ends on mixed timescales are searched as times.
    if (segmentEndScale == 0) {
        segmentEnds.reserve(segments.size());
        for (const Segment& s : segments) segmentEnds.push_back(s.target.end());
    }
}

namespace {

// floor(t) on `scale`: for a whole number n, t < n exactly when floor(t) < n.
std::int64_t floorTicks(const MediaTime& t, std::int32_t scale) {
    if (t.scale() == scale) return t.value;
    constexpr std::int64_t kNarrow = std::int64_t{1} << 31;
    if (t.value > -kNarrow && t.value < kNarrow) {
        // Both factors below 2^31: the product fits 64 bits.
        const std::int64_t num = t.value * scale, den = t.scale();
        std::int64_t q = num / den;
        // Division truncates towards zero, so a negative inexact quotient needs one less: -1.25
        // must give -2, not -1.
        if (num % den != 0 && (num < 0) != (den < 0)) --q;
        return q;
    }
    const __int128 num = static_cast<__int128>(t.value) * scale;
    const __int128 den = t.scale();
    __int128 q = num / den;
    if (num % den != 0 && (num < 0) != (den < 0)) --q;
    // Clamping keeps the order: a time beyond the range still sorts after, or before, the ends.
    return q > std::numeric_limits<std::int64_t>::max()   ? std::numeric_limits<std::int64_t>::max()
           : q < std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::min()
                                                          : static_cast<std::int64_t>(q);
}

}  // namespace

const Segment* Track::segmentAt(const MediaTime& t) const {
    // First segment ending after t; contiguity makes it the one holding t.
    if (segmentEndScale > 0 && segmentEndTicks.size() == segments.size()) {
        // Only the counts were compared above, so an edit that keeps the number of segments needs
        // index() before the next lookup.
        const std::size_t e = segmentEndTicks.upperBound(floorTicks(t, segmentEndScale));
        if (e == segments.size()) return nullptr;
        const Segment& s = segments[e];
        // Any time before the first segment also lands on it, and is turned away here.
        return t < s.target.start ? nullptr : &s;
    }
    if (segmentEnds.size() == segments.size() && !segments.empty()) {
        auto e = std::upper_bound(segmentEnds.begin(), segmentEnds.end(), t);
        if (e == segmentEnds.end()) return nullptr;
        const Segment& s = segments[static_cast<std::size_t>(e - segmentEnds.begin())];
        return t < s.target.start ? nullptr : &s;
    }
    auto it = std::upper_bound(segments.begin(), segments.end(), t,
                               [](const MediaTime& x, const Segment& s) { return x < s.target.end(); });
    if (it == segments.end() || t < it->target.start) return nullptr;
    return &*it;
}

std::span<const Segment> Track::segmentsIn(const TimeRange& range) const {
    if (range.isEmpty()) return {};
    const MediaTime rangeEnd = range.end();
    // For segments [0, 2), [2, 5), [5, 9) and range [2, 5), the first end after 2 picks the second
    // segment and the first start not before 5 picks the third, so just the second is returned.
    auto first = std::upper_bound(segments.begin(), segments.end(), range.start,
                                  [](const MediaTime& x, const Segment& s) { return x < s.target.end(); });
    // Searching from `first` keeps `last` from falling before it; a range outside the track gives
    // an empty span.
    auto last = std::lower_bound(first, segments.end(), rangeEnd,
                                 [](const Segment& s, const MediaTime& x) { return s.target.start < x; });
    return {first, last};
}

}  // namespace kestrova::render
