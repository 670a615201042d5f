#pragma once
#include "render/composition/segment.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova::render {

// 1, 2, ... in the order a build makes its tracks; 0 names no track.
using TrackId = std::int32_t;

enum class MediaType { video, audio };

// One track of a composition: segments in time order, contiguous from 0, gaps held
// as empty segments. Ends where its last segment ends.
struct Track {
    TrackId id = 0;
    MediaType type = MediaType::video;
    std::vector<Segment> segments;

    MediaTime end() const;
    // The segment holding t, or none before 0 and from the end on.
    const Segment* segmentAt(const MediaTime& t) const;
    // Every segment that overlaps `range`, in order.
    std::span<const Segment> segmentsIn(const TimeRange& range) const;

    friend bool operator==(const Track&, const Track&) = default;
};

}  // namespace kestrova::render
