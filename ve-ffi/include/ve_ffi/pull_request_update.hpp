#pragma once
// The send that tells the peers of the active collaboration session about a pull
// request's new status. The collaboration work makes it through the hook of
// collab_hooks.hpp; the version-control operations run it on the engine runtime.
#include <asio/awaitable.hpp>

namespace ve_ffi {

struct PullRequestUpdateSend {
    // Finishes when the update has been handed to every connected peer.
    asio::awaitable<void> task;
};

}  // namespace ve_ffi
