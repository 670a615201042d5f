#pragma once
#include "editor_model/editor_model.hpp"

namespace kestrova::timeline {

// Something is selected: a primary clip, or a non-empty selection set.
inline bool hasSelection(const editor_model::EditorModel& model) {
    return model.selected().has_value() || model.selectedIDs().size() > 0;
}

}  // namespace kestrova::timeline
