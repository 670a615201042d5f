/*
 * Lists clip tracks in clip order; a track used by two clips appears twice.
 */
#include "render/composition/comp_instruction.hpp"

namespace kestrova::render {

std::vector<TrackId> CompInstruction::requiredSourceTrackIDs() const {
    std::vector<TrackId> ids;
    ids.reserve(clips.size());
    for (const CompClip& c : clips) ids.push_back(c.trackID);
    return ids;
}

}  // namespace kestrova::render
