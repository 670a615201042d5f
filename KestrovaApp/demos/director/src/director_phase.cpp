/*
 * Reduces the director's state flags to a single phase and gives each phase the text that names
 * it.
 */
#include "demos/director/director_phase.hpp"

namespace kestrova::demos {

DirectorPhase directorPhase(const DirectorState& state) {
    // The order settles overlaps: a state that is planning while it still holds files gives
    // planning, not picker.
    if (state.isListing || state.isPlanning) return DirectorPhase::planning;
    if (state.hasPlan) return DirectorPhase::review;
    if (state.hasFiles) return DirectorPhase::picker;
    return DirectorPhase::failure;
}

QString rawValue(DirectorPhase phase) {
    switch (phase) {
        case DirectorPhase::planning: return QStringLiteral("planning");
        case DirectorPhase::review: return QStringLiteral("review");
        case DirectorPhase::picker: return QStringLiteral("picker");
        case DirectorPhase::failure: return QStringLiteral("failure");
    }
    return {};
}

}  // namespace kestrova::demos
