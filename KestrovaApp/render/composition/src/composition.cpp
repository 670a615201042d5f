/*
 * Finds tracks by id, trying slot id - 1 before a full scan, and compares compositions.
 */
#include "render/composition/composition.hpp"

namespace kestrova::render {

const Track* Composition::track(TrackId id) const {
    // Builds number their tracks 1, 2, ... in list order.
    if (id >= 1 && static_cast<std::size_t>(id) <= tracks.size() && tracks[id - 1].id == id) return &tracks[id - 1];
    for (const Track& t : tracks) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

// Track equality ignores the lookup arrays, so indexing does not matter here.
bool sameStructure(const Composition& a, const Composition& b) {
    return a.duration == b.duration && a.tracks == b.tracks;
}

}  // namespace kestrova::render
