/*
 * Maps a session state to a fixed lowercase word, returned as a view of a string literal that
 * stays valid for the whole run.
 */
#include "ve_collab/collab_state.hpp"

namespace ve_collab {

std::string_view collab_state_text(CollabState state) noexcept {
    switch (state) {
        case CollabState::Starting: return "starting";
        case CollabState::Waiting: return "waiting";
        case CollabState::Connecting: return "connecting";
        case CollabState::Active: return "active";
        case CollabState::Closed: return "closed";
        case CollabState::Failed: return "failed";
    }
    // A value outside the enumerators reads as closed.
    return "closed";
}

}  // namespace ve_collab
