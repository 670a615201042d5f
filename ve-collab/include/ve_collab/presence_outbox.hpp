#pragma once
// The presence a session has to send, newest first and nothing twice: the own
// record as the application last set it, and on a host the latest record of each
// joiner for the other joiners. The application sets its presence ten times a
// second and a host hears as often from every joiner; whatever arrives, what
// goes out is at most one record per origin per round.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "ve_collab/endpoint_id.hpp"
#include "ve_collab/record_codec.hpp"

namespace ve_collab {

// The rounds of sending: presence goes out at most this often, per origin.
inline constexpr std::chrono::milliseconds PRESENCE_SEND_INTERVAL{100};
// An own record that did not change goes out again after this long, so that the
// peers keep listing it (they drop a record after PRESENCE_MAX_AGE_SECS).
inline constexpr std::chrono::milliseconds PRESENCE_KEEPALIVE{1000};

// One payload of a round: a kind-1 edit payload for every peer but `origin`, the
// joiner it came from (none for the own record).
struct OutgoingPresence {
    Bytes payload;
    std::optional<EndpointId> origin;
    friend bool operator==(const OutgoingPresence&, const OutgoingPresence&) = default;
};

class PresenceOutbox {
public:
    explicit PresenceOutbox(std::chrono::steady_clock::duration keepalive = PRESENCE_KEEPALIVE)
        : keepalive_(keepalive) {}

    // The own payload from now on.
    void set_own(Bytes payload);
    // A joiner's payload to pass on; replaces one of the same joiner not yet sent.
    void relay(const EndpointId& origin, Bytes payload);

    // The round due at `now`: the own payload when it differs from the one last
    // sent or the keep-alive has passed, and every relayed payload waiting.
    std::vector<OutgoingPresence> take_due(std::chrono::steady_clock::time_point now);

private:
    const std::chrono::steady_clock::duration keepalive_;
    std::mutex mutex_;
    std::optional<Bytes> own_;
    std::optional<Bytes> own_sent_;
    std::chrono::steady_clock::time_point own_sent_at_{};
    std::map<EndpointId, Bytes> relayed_;
};

}  // namespace ve_collab
