#pragma once
// Where received presence records go, and which presence ids have shown up.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ve_collab/endpoint_id.hpp"

namespace ve_collab {

class PresenceSink {
public:
    virtual ~PresenceSink() = default;
    // The body of a kind-1 edit payload, as received from `from`. True when the
    // record should go on to the other peers.
    virtual bool receive(const EndpointId& from, std::span<const std::uint8_t> record) = 0;
    // The presence ids held now.
    virtual std::vector<std::string> presence_ids() = 0;
};

}  // namespace ve_collab
