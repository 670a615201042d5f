#pragma once
// What an import of changes reports: the counter ranges that entered the history, the
// ranges of this call's changes still waiting, and whether some change was refused for
// depending on trimmed history.
#include <map>
#include <optional>

#include "vesk/primitives/id.hpp"

namespace vesk {

// Per peer one counter range [start, end); adding to a peer widens its range.
class CounterRangeMap {
public:
    void add(PeerID peer, CounterRange range);
    bool empty() const noexcept { return ranges_.empty(); }
    const std::map<PeerID, CounterRange>& ranges() const noexcept { return ranges_; }
    std::optional<CounterRange> get(PeerID peer) const;
    friend bool operator==(const CounterRangeMap&, const CounterRangeMap&) = default;

private:
    std::map<PeerID, CounterRange> ranges_;
};

struct ImportStatus {
    CounterRangeMap success;
    std::optional<CounterRangeMap> pending;
};

struct ImportOutcome {
    ImportStatus status;
    // Some change depends on history before the shallow start; none of it was kept.
    bool rejected = false;
};

}  // namespace vesk
