/*
 * Holds the newest presence record of this side and of each relayed origin until the sender
 * collects them. A newer record replaces one not yet collected, and take_due hands out those that
 * changed, or all that wait once the keep-alive is due.
 */
#include "ve_collab/presence_outbox.hpp"

#include <utility>

namespace ve_collab {

void PresenceOutbox::set_own(std::string record) {
    std::lock_guard lock(mutex_);
    own_ = std::move(record);
}

void PresenceOutbox::relay(const EndpointId& origin, std::string record) {
    std::lock_guard lock(mutex_);
    relayed_[origin].waiting = std::move(record);
}

std::vector<OutgoingPresence> PresenceOutbox::take_due(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mutex_);
    const bool keepalive = !kept_alive_at_ || now - *kept_alive_at_ >= keepalive_;
    if (keepalive) kept_alive_at_ = now;
    std::vector<OutgoingPresence> due;
    // The own record stays here and is repeated at each keep-alive, without a new set_own.
    if (own_ && (own_ != own_sent_ || keepalive)) {
        due.push_back(OutgoingPresence{*own_, std::nullopt});
        own_sent_ = own_;
    }
    for (auto it = relayed_.begin(); it != relayed_.end();) {
        Origin& origin = it->second;
        if (!origin.waiting) {
            // Quiet for a whole keep-alive: the joiner is gone, or will count as new.
            it = keepalive ? relayed_.erase(it) : std::next(it);
            continue;
        }
        // An unchanged record waits for the keep-alive.
        if (*origin.waiting != origin.sent || keepalive) {
            origin.sent = std::move(*origin.waiting);
            // Emptied so that the next keep-alive can tell an origin that has spoken since from a
            // silent one.
            origin.waiting.reset();
            due.push_back(OutgoingPresence{origin.sent, it->first});
        }
        ++it;
    }
    return due;
}

}  // namespace ve_collab
