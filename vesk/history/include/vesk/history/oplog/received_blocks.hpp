#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

// The last small block of changes received whole from each peer, as it came. A document
// that passes updates on (a hub, a peer relaying to others) is asked for the same span
// again and sends these bytes instead of encoding the changes anew.
class ReceivedBlocks {
public:
    // Larger blocks are encoded anew: keeping them would hold much memory for a rare gain.
    static constexpr std::size_t kMaxBytes = 4096;
    // Past this many peers the oldest entries are dropped.
    static constexpr std::size_t kMaxPeers = 64;

    // Keeps `bytes` as the encoding of `span` (one peer's changes, every one of them).
    void remember(const IdSpan& span, ByteSpan bytes);
    // The bytes kept for exactly `span`, if any.
    std::optional<ByteSpan> find(const IdSpan& span) const noexcept;
    void clear() noexcept { entries_.clear(); }

private:
    std::vector<std::pair<IdSpan, ByteVec>> entries_;  // one per peer, oldest first
};

}  // namespace vesk
