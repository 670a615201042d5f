#pragma once
// Which view the demo director sheet shows, chosen afresh from the director's state.
#include <QString>

namespace kestrova::demos {

enum class DirectorPhase { planning, review, picker, failure };

struct DirectorState {
    bool isListing = false;
    bool isPlanning = false;
    bool hasPlan = false;
    bool hasFiles = false;
};

// Listing or planning hide everything else; then a plan, then files; else failure.
DirectorPhase directorPhase(const DirectorState& state);
// "planning", "review", "picker" or "failure".
QString rawValue(DirectorPhase phase);

}  // namespace kestrova::demos
