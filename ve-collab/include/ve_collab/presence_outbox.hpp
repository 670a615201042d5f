#pragma once
// The presence a session has to send, newest first and nothing twice: the own
// record as the application last set it, and on a host the latest record of each
// joiner for the other joiners. The application sets its presence ten times a
// second and a host hears as often from every joiner; whatever arrives, what
// goes out is at most one record per origin per round.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ve_collab/endpoint_id.hpp"

namespace ve_collab {

// The rounds of sending: presence goes out at most this often, per origin.
inline constexpr std::chrono::milliseconds PRESENCE_SEND_INTERVAL{100};
// Records that did not change go out again after this long, so that the peers
// keep listing them (they drop a record six seconds after its last message; a
// joiner's keep-alive and its host's may each wait this long).
inline constexpr std::chrono::milliseconds PRESENCE_KEEPALIVE{2000};
// A batch of records for one peer is cut into payloads of about this size.
inline constexpr std::size_t PRESENCE_BATCH_BYTES = 16 * 1024;

// One record of a round, as written JSON, for every peer but `origin`, the
// joiner it came from (none for the own record).
struct OutgoingPresence {
    std::string record;
    std::optional<EndpointId> origin;
    friend bool operator==(const OutgoingPresence&, const OutgoingPresence&) = default;
};

class PresenceOutbox {
public:
    explicit PresenceOutbox(std::chrono::steady_clock::duration keepalive = PRESENCE_KEEPALIVE)
        : keepalive_(keepalive) {}

    // The own record from now on.
    void set_own(std::string record);
    // A joiner's record to pass on; replaces one of the same joiner not yet sent.
    void relay(const EndpointId& origin, std::string record);

    // The round due at `now`: every record that changed since it last went out,
    // and, once the keep-alive has passed, the unchanged ones too (all together,
    // so that what only keeps peers' lists fresh costs one batch per peer).
    std::vector<OutgoingPresence> take_due(std::chrono::steady_clock::time_point now);

private:
    struct Origin {
        std::optional<std::string> waiting;  // newest, not yet sent
        std::string sent;                    // last sent
    };
    const std::chrono::steady_clock::duration keepalive_;
    std::mutex mutex_;
    std::optional<std::string> own_;
    std::optional<std::string> own_sent_;
    std::map<EndpointId, Origin> relayed_;
    std::optional<std::chrono::steady_clock::time_point> kept_alive_at_;
};

}  // namespace ve_collab
