/*
 * Remembers the bytes of the last block received from each of at most kMaxPeers peers, found again
 * only by the exact same span.
 */
#include "vesk/history/oplog/received_blocks.hpp"

#include <algorithm>

namespace vesk {

void ReceivedBlocks::remember(const IdSpan& span, ByteSpan bytes) {
    auto same_peer = [&](const auto& e) { return e.first.peer == span.peer; };
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), same_peer), entries_.end());
    // The peer's previous entry is gone even when the new bytes are too large to keep.
    if (bytes.size() > kMaxBytes) return;
    // Entries are appended, so the front is the oldest.
    if (entries_.size() >= kMaxPeers) entries_.erase(entries_.begin());
    entries_.emplace_back(span, ByteVec(bytes.begin(), bytes.end()));
}

// The view points into the entry and ends with it.
std::optional<ByteSpan> ReceivedBlocks::find(const IdSpan& span) const noexcept {
    for (const auto& [s, bytes] : entries_) {
        if (s == span) return ByteSpan(bytes.data(), bytes.size());
    }
    return std::nullopt;
}

}  // namespace vesk
