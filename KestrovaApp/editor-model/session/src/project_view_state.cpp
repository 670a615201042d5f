/*
 * Tells whether all five view numbers are finite; ViewStateStore refuses to write a state that
 * fails this.
 */
#include "editor_model/session/project_view_state.hpp"

#include <cmath>

namespace kestrova::editor_model {

bool ProjectViewState::isFinite() const {
    return std::isfinite(pxPerSec) && std::isfinite(playhead) && std::isfinite(timelineHeight) &&
           std::isfinite(leftPanelWidth) && std::isfinite(rightPanelWidth);
}

}  // namespace kestrova::editor_model
