#pragma once
// Where a collaboration session stands, with the texts the application shows.
#include <cstdint>
#include <string_view>

namespace ve_collab {

enum class CollabState : std::uint8_t {
    Starting = 0,
    Waiting = 1,
    Connecting = 2,
    Active = 3,
    Closed = 4,
    // One of the session's tasks died: nothing syncs any more.
    Failed = 5,
};

std::string_view collab_state_text(CollabState state) noexcept;

}  // namespace ve_collab
