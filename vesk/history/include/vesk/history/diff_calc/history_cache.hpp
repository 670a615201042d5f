#pragma once
// Per-container history kept for diffs between versions. Until the diff calculation
// fills it, the slot is empty: the op log only asks whether it holds data (new changes
// are then recorded into it) and empties it when an import is undone or the log reset.
namespace vesk {

class HistoryCache {
public:
    bool has_data() const noexcept { return false; }
    void clear() noexcept {}
};

}  // namespace vesk
