#pragma once
#include "render/composition/track.hpp"

#include <vector>

namespace kestrova::render {

// The tracks of a built composition: video tracks first, then audio tracks, each
// group in the order made.
struct Composition {
    std::vector<Track> tracks;
    MediaTime duration;

    const Track* track(TrackId id) const;
};

// Whether the two hold equal tracks, segments, sources and length: a look built for
// one fits the other exactly when this holds.
bool sameStructure(const Composition& a, const Composition& b);

}  // namespace kestrova::render
