#pragma once
#include "render/composition/boundary_index.hpp"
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
    // Where each segment ends as ticks when all share one timescale (what builds
    // make), packed for lookups: a search compares plain integers, touches a few
    // cache lines rather than a few segments, and playback-order lookups start from
    // the last answer. Made by index().
    BoundaryIndex<std::int64_t> segmentEndTicks;
    std::int32_t segmentEndScale = 0;  // 0 when the ends are on mixed timescales
    // The same ends as times, made by index() only when their timescales differ.
    // With neither, the lookups search `segments` themselves.
    std::vector<MediaTime> segmentEnds;

    // Below this many segments a track is searched directly: its lookups read a line
    // or two of segments anyway, and an index would cost allocations per track (a
    // build makes a track per audio clip).
    static constexpr std::size_t kIndexedFrom = 4;

    // Fills the lookup arrays from segments (empties them for a short track); call
    // again after changing them.
    void index();

    MediaTime end() const;
    // The segment holding t, or none before 0 and from the end on.
    const Segment* segmentAt(const MediaTime& t) const;
    // Every segment that overlaps `range`, in order.
    std::span<const Segment> segmentsIn(const TimeRange& range) const;

    friend bool operator==(const Track& a, const Track& b) {
        return a.id == b.id && a.type == b.type && a.segments == b.segments;
    }
};

}  // namespace kestrova::render
