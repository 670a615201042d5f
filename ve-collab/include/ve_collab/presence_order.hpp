#pragma once
// Presence from one connection comes on streams of its own, which are read side
// by side and may finish in any order; a record from an older stream must not
// replace a newer one of the same participant, or the newest position is lost
// until that participant speaks again. A peer's stream ids grow with each stream
// it opens, so they tell which record is the newer.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>

namespace ve_collab {

// Participants one connection keeps the newest stream of; past that the oldest is
// forgotten, so a peer inventing ids cannot grow it.
inline constexpr std::size_t MAX_PRESENCE_ORDER_IDS = 256;

class PresenceOrder {
public:
    // Hands `deliver` the kind-1 `payload` that came on `stream` without the records
    // a later stream already carried: as it is when none did, written afresh with
    // the rest when some did, not at all when all did. A payload that holds no
    // record goes as it is, for the receiver to refuse. Deliveries run one at a
    // time, so that none overtakes a newer one.
    void pass(std::uint64_t stream, std::span<const std::uint8_t> payload,
              const std::function<void(std::span<const std::uint8_t>)>& deliver);

private:
    std::mutex mutex_;
    std::map<std::string, std::uint64_t> newest_;  // presence id → stream that last carried it
};

}  // namespace ve_collab
