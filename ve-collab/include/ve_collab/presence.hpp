#pragma once
// Who else is in the session and where they are: each copy publishes its user's
// name, playhead, selected clip and cursor as a small JSON record (an edit
// payload of kind 1), and lists the records it received recently. Presence comes
// from peers: a host takes a joiner's record only under that joiner's own id and
// passes it on to its other joiners; a joiner takes records from its host alone.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve_collab/endpoint_id.hpp"
#include "ve_collab/presence_sink.hpp"
#include "ve_core/steady_clock.hpp"

namespace ve_collab {

inline constexpr std::uint64_t PRESENCE_MAX_AGE_SECS = 5;
// Entries one map holds; a full map makes room only from stale entries.
inline constexpr std::size_t MAX_PRESENCE_ENTRIES = 64;
// A record whose name or selection is longer than this is dropped.
inline constexpr std::size_t MAX_PRESENCE_FIELD_BYTES = 1024;

// The first 12 lower-case hexadecimal digits of an endpoint id.
std::string presence_id(const EndpointId& id);

struct PresenceRecord {
    std::string id;
    std::string name;
    double playhead = 0.0;
    std::string selected;
    double cursor = -1.0;
    friend bool operator==(const PresenceRecord&, const PresenceRecord&) = default;
};

// The JSON text of a record: keys in a fixed order, no white space, numbers in
// their shortest form with a fraction or exponent, non-finite numbers as null.
std::string write_presence_message(const PresenceRecord& record);
// The record of a kind-1 payload body; none when it is not JSON or its "id" is
// missing or not a string.
std::optional<PresenceRecord> read_presence_message(std::span<const std::uint8_t> body);

// Several written records in one body, as a host passes joiners' records on: the
// first record with the others in an extra member "others", an array. A reader
// that knows single records only takes the first and ignores the member.
std::string write_presence_batch(std::span<const std::string> records);
// The records of a body: its own, then those of "others" that are records (at
// most MAX_PRESENCE_ENTRIES of them); empty when the body is no record.
std::vector<PresenceRecord> read_presence_batch(std::span<const std::uint8_t> body);

struct PeerPresence {
    std::string name;
    std::string selected;
    std::chrono::steady_clock::time_point received_at{};
    double playhead = 0.0;
    double cursor = -1.0;
};

// One entry as the polls list it.
struct PresenceEntry {
    std::string id;
    std::string name;
    double playhead = 0.0;
    std::string selected;
    double cursor = -1.0;
    friend bool operator==(const PresenceEntry&, const PresenceEntry&) = default;
};

// A session's presence map.
class PresenceMap final : public PresenceSink {
public:
    // `host`: the host's endpoint id on a joiner, none on the host.
    PresenceMap(const EndpointId& own_id, std::optional<EndpointId> host,
                std::shared_ptr<const ve_core::SteadyClock> clock);

    // Stores what `from` may send: on a host a joiner's own record (true when
    // taken: it then goes on to the other joiners), on a joiner every record of a
    // batch from its host.
    bool receive(const EndpointId& from, std::span<const std::uint8_t> body) override;
    std::vector<std::string> presence_ids() override;

    // Entries at most PRESENCE_MAX_AGE_SECS whole seconds old, in map order.
    std::vector<PresenceEntry> fresh_entries() const;
    std::size_t size() const;

private:
    bool store(PresenceRecord record);
    std::uint64_t age_secs(std::chrono::steady_clock::time_point at, std::chrono::steady_clock::time_point now) const;
    const ve_core::SteadyClock& clock() const;

    EndpointId own_id_;
    std::string own_presence_id_;
    std::optional<EndpointId> host_;
    std::shared_ptr<const ve_core::SteadyClock> clock_;
    mutable std::mutex mutex_;
    std::map<std::string, PeerPresence> entries_;
};

// Sets the own presence; the session's presence sender passes it to every
// connected peer when it changed, or as a keep-alive. Never waits on the network;
// nothing without a session.
void collab_set_presence(std::string_view name, double playhead, std::string_view selected, double cursor);
// The peers seen recently; empty without a session.
std::vector<PresenceEntry> collab_presence();

}  // namespace ve_collab
