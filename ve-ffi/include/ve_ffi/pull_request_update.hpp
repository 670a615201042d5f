#pragma once
// The send that tells the peers of the active collaboration session about a pull
// request's new status. The collaboration work makes it through the hook of
// collab_hooks.hpp; the version-control operations start it on the engine runtime
// once their folder lock is released and wait for it no longer than its deadline.
#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "ve_collab/notice_delivery.hpp"
#include "ve_core/steady_clock.hpp"

namespace ve_ffi {

struct PullRequestUpdateSend {
    // Whom it goes to and who has taken it.
    std::shared_ptr<ve_collab::NoticeDelivery> delivery;
    // Sends it to every peer, reporting each to `delivery`.
    asio::awaitable<void> task;
};

// How long a version-control operation waits for its peers to take a notice.
inline constexpr std::chrono::seconds pull_request_notice_deadline{5};

struct PullRequestNoticeTiming {
    std::shared_ptr<const ve_core::SteadyClock> clock;  // none: the system's
    std::chrono::steady_clock::duration deadline = pull_request_notice_deadline;
};

// Process-wide; tests step a manual clock instead of waiting.
PullRequestNoticeTiming pull_request_notice_timing();
void set_pull_request_notice_timing(PullRequestNoticeTiming timing);

}  // namespace ve_ffi
