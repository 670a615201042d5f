#include "ve_collab/presence_outbox.hpp"

#include <utility>

namespace ve_collab {

void PresenceOutbox::set_own(Bytes payload) {
    std::lock_guard lock(mutex_);
    own_ = std::move(payload);
}

void PresenceOutbox::relay(const EndpointId& origin, Bytes payload) {
    std::lock_guard lock(mutex_);
    relayed_.insert_or_assign(origin, std::move(payload));
}

std::vector<OutgoingPresence> PresenceOutbox::take_due(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mutex_);
    std::vector<OutgoingPresence> due;
    due.reserve(relayed_.size() + 1);
    if (own_ && (own_sent_ != own_ || now - own_sent_at_ >= keepalive_)) {
        due.push_back(OutgoingPresence{*own_, std::nullopt});
        own_sent_ = own_;
        own_sent_at_ = now;
    }
    for (auto& [origin, payload] : relayed_) due.push_back(OutgoingPresence{std::move(payload), origin});
    relayed_.clear();
    return due;
}

}  // namespace ve_collab
