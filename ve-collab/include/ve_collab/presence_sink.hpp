#pragma once
// Where received presence records go, and which presence ids have shown up.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ve_collab {

class PresenceSink {
public:
    virtual ~PresenceSink() = default;
    // The body of a kind-1 edit payload, as received.
    virtual void receive(std::span<const std::uint8_t> record) = 0;
    // The presence ids held now.
    virtual std::vector<std::string> presence_ids() = 0;
};

}  // namespace ve_collab
