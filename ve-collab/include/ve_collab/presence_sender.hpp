#pragma once
// The task that sends a session's presence: every round it takes what the outbox
// has due and hands it to one lane per connected peer. A lane has at most one
// presence stream to its peer at a time, and a payload waiting in it is replaced
// by a newer one from the same origin, so a slow peer holds up neither the others
// nor edit sync, and what is sent stays bounded however often presence is set.
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>

#include "ve_collab/presence_outbox.hpp"
#include "ve_collab/sync_edits.hpp"
#include "ve_core/steady_clock.hpp"

namespace ve_collab {

// Runs until `running` turns false; `clock` (the system's when empty) decides the
// keep-alives, `interval` is the pause between rounds.
asio::awaitable<void> run_presence_sender(std::shared_ptr<PresenceOutbox> outbox, std::shared_ptr<EditSync> sync,
                                          std::shared_ptr<std::atomic<bool>> running,
                                          std::shared_ptr<const ve_core::SteadyClock> clock,
                                          std::chrono::steady_clock::duration interval = PRESENCE_SEND_INTERVAL);

}  // namespace ve_collab
