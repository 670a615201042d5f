#pragma once
#include "render/composition/cache_line_allocator.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace kestrova::render {

// Sorted boundary times (where segments or instructions end) laid out for the two
// ways frames are looked up:
// - in playback order the answer is the last one or the one after it, so the last
//   answer is tried first and a lookup reads one cache line;
// - at random times a small summary (the last key of every cache line of keys) is
//   searched first, then one line of keys is counted through, so a lookup reads
//   that one line beyond the summary, which stays cached.
// Shared between threads: the last answer is only a hint, checked before use.
template <class Key>
class BoundaryIndex {
public:
    BoundaryIndex() = default;
    BoundaryIndex(const BoundaryIndex& o) : keys_(o.keys_), summary_(o.summary_), size_(o.size_) {}
    BoundaryIndex& operator=(const BoundaryIndex& o) {
        keys_ = o.keys_;
        summary_ = o.summary_;
        size_ = o.size_;
        last_.store(0, std::memory_order_relaxed);
        return *this;
    }

    // Takes the keys, ascending.
    void assign(std::span<const Key> sorted) {
        size_ = sorted.size();
        // Whole lines of keys; the padding sorts after every key and is never answered.
        const std::size_t lines = (size_ + kPerLine - 1) / kPerLine;
        keys_.assign(lines * kPerLine, std::numeric_limits<Key>::max());
        std::copy(sorted.begin(), sorted.end(), keys_.begin());
        summary_.clear();
        for (std::size_t l = 0; l < lines; ++l) summary_.push_back(keys_[std::min(size_, (l + 1) * kPerLine) - 1]);
        last_.store(0, std::memory_order_relaxed);
    }
    void clear() { assign({}); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const Key> keys() const { return {keys_.data(), size_}; }

    static constexpr std::size_t kLine = 64;
    static constexpr std::size_t kPerLine = kLine / sizeof(Key);

    // The position of the first key above `key`, size() when there is none: what
    // std::upper_bound over the sorted keys gives. `onLine(first)` is told the
    // first position of the line of keys about to be read, so a caller can fetch
    // what it will need next meanwhile.
    std::size_t upperBound(Key key) const { return upperBound(key, [](std::size_t) {}); }
    template <class OnLine>
    std::size_t upperBound(Key key, OnLine&& onLine) const {
        const std::size_t hint = last_.load(std::memory_order_relaxed);
        if (holds(hint, key)) return hint;
        if (holds(hint + 1, key)) {
            last_.store(static_cast<std::uint32_t>(hint + 1), std::memory_order_relaxed);
            return hint + 1;
        }
        // The first line whose last key is above `key`; every key before it is not.
        const std::size_t line = static_cast<std::size_t>(
            std::upper_bound(summary_.begin(), summary_.end(), key) - summary_.begin());
        std::size_t found = size_;
        if (line < summary_.size()) {
            onLine(line * kPerLine);
            const Key* k = keys_.data() + line * kPerLine;
            std::size_t below = 0;
            for (std::size_t i = 0; i < kPerLine; ++i) below += static_cast<std::size_t>(!(key < k[i]));
            found = std::min(size_, line * kPerLine + below);
        }
        last_.store(static_cast<std::uint32_t>(found), std::memory_order_relaxed);
        return found;
    }

private:

    // Whether position i is the upper bound of key.
    bool holds(std::size_t i, Key key) const {
        if (i > size_) return false;
        if (i < size_ && !(key < keys_[i])) return false;
        return i == 0 || !(key < keys_[i - 1]);
    }

    std::vector<Key, CacheLineAllocator<Key>> keys_;  // whole cache lines, each starting on one
    std::vector<Key> summary_;                   // the last key of each line
    std::size_t size_ = 0;
    mutable std::atomic<std::uint32_t> last_{0};
};

}  // namespace kestrova::render
