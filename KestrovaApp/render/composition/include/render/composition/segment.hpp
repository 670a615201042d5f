#pragma once
#include "render/composition/source.hpp"
#include "render/composition/time_range.hpp"

#include <optional>

namespace kestrova::render {

// A stretch of one track: composition time `target` plays `sourceRange` of
// `source`, stretched or squeezed to fit; without a source it is a gap.
// The two ranges come first and each segment starts a cache line: a frame lookup
// reads only them, so it waits for one line per segment, not two.
struct alignas(64) Segment {
    TimeRange target;
    TimeRange sourceRange;
    std::optional<Source> source;

    bool isEmpty() const { return !source.has_value(); }

    // source start + (t - target start) x source duration / target duration; exact when
    // the two durations are equal, else rounded to the finer timescale of the two.
    MediaTime sourceTimeAt(const MediaTime& t) const;

    friend bool operator==(const Segment&, const Segment&) = default;
};

}  // namespace kestrova::render
