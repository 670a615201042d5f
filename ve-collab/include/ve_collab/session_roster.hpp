#pragma once
// A session's state and the peers it has been connected to, shared by the accept
// loop and the polls. The peer list only grows: a peer that reconnects is listed again.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve_collab/collab_state.hpp"
#include "ve_collab/endpoint_id.hpp"

namespace ve_collab {

struct PeerInfo {
    EndpointId id{};
    friend bool operator==(const PeerInfo&, const PeerInfo&) = default;
};

class SessionRoster {
public:
    explicit SessionRoster(CollabState state) : state_(state) {}

    CollabState state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }
    void set_state(CollabState state) {
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    // A task of the session died with `text`: the session is failed from now on,
    // and the first failure is the one shown.
    void fail(std::string_view text) { end_in(CollabState::Failed, failure_, std::string(text)); }
    // The state as the application shows it: "failed: {text}" for a failed session.
    std::string status_text() const {
        std::lock_guard lock(mutex_);
        if (state_ == CollabState::Failed) return "failed: " + failure_;
        return std::string(collab_state_text(state_));
    }
    // Moves `from` to `to`; false when the state was something else.
    bool change_state(CollabState from, CollabState to) {
        std::lock_guard lock(mutex_);
        if (state_ != from) return false;
        state_ = to;
        return true;
    }
    // Closes the session from the other side: why it ended, as the connection
    // reported it. A session already closed keeps its first reason.
    void close_with(std::string reason) { end_in(CollabState::Closed, close_reason_, std::move(reason)); }
    std::string close_reason() const {
        std::lock_guard lock(mutex_);
        return close_reason_;
    }
    void add_peer(const EndpointId& id) {
        std::lock_guard lock(mutex_);
        peers_.push_back(PeerInfo{id});
    }
    std::vector<PeerInfo> peers() const {
        std::lock_guard lock(mutex_);
        return peers_;
    }

private:
    // Ends the session in `end`, with `text` as why; one already there keeps its
    // first reason.
    void end_in(CollabState end, std::string& why, std::string text) {
        std::lock_guard lock(mutex_);
        if (state_ == end) return;
        state_ = end;
        why = std::move(text);
    }

    mutable std::mutex mutex_;
    CollabState state_;
    std::string failure_;
    std::string close_reason_;
    std::vector<PeerInfo> peers_;
};

// What a task of the session is spawned with, so its death fails the session.
inline std::function<void(std::string_view)> fails_session(const std::shared_ptr<SessionRoster>& roster) {
    return [weak = std::weak_ptr<SessionRoster>(roster)](std::string_view text) {
        if (auto r = weak.lock()) r->fail(text);
    };
}

}  // namespace ve_collab
