#pragma once
#include "render/composition/media_time.hpp"

namespace kestrova::render {

// A half-open stretch [start, start + duration) of media time.
struct TimeRange {
    MediaTime start;
    MediaTime duration;

    MediaTime end() const { return start + duration; }
    bool isEmpty() const { return duration <= MediaTime::zero(); }
    bool contains(const MediaTime& t) const { return start <= t && t < end(); }

    friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

}  // namespace kestrova::render
