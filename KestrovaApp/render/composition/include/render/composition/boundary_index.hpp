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
// - at random times a tree of whole cache lines is walked down: each line above the
//   keys holds the last key of eight lines below it, so a lookup reads one line per
//   level (the upper ones stay cached) and counts through it without branching,
//   instead of a binary search whose every step waits for a read and half of whose
//   steps are mispredicted.
// Shared between threads: the last answer is only a hint, checked before use.
template <class Key>
class BoundaryIndex {
public:
    BoundaryIndex() = default;
    BoundaryIndex(const BoundaryIndex& o) : levels_(o.levels_), counts_(o.counts_), size_(o.size_) {}
    BoundaryIndex& operator=(const BoundaryIndex& o) {
        levels_ = o.levels_;
        counts_ = o.counts_;
        size_ = o.size_;
        last_.store(0, std::memory_order_relaxed);
        return *this;
    }

    // Takes the keys, ascending.
    void assign(std::span<const Key> sorted) {
        size_ = sorted.size();
        levels_.clear();
        counts_.clear();
        // Level 0 holds the keys; each level above, the last key of every line below,
        // up to a level of one line. Whole lines each; the padding sorts after every
        // key and is never answered.
        levels_.emplace_back();
        fill(levels_.back(), sorted);
        counts_.push_back(size_);
        while (counts_.back() > kPerLine) {
            const auto& below = levels_.back();
            const std::size_t n = counts_.back();
            std::vector<Key> lastOfLine;
            lastOfLine.reserve((n + kPerLine - 1) / kPerLine);
            for (std::size_t at = 0; at < n; at += kPerLine) lastOfLine.push_back(below[std::min(n, at + kPerLine) - 1]);
            levels_.emplace_back();
            fill(levels_.back(), lastOfLine);
            counts_.push_back(lastOfLine.size());
        }
        last_.store(0, std::memory_order_relaxed);
    }
    void clear() { assign({}); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const Key> keys() const { return {levels_.empty() ? nullptr : levels_.front().data(), size_}; }

    // Where the key at `position` is stored, for prefetching; none past the end.
    const void* keyAddress(std::size_t position) const {
        return position < size_ ? levels_.front().data() + position : nullptr;
    }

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
        std::size_t found = size_;
        if (size_ > 0) {
            // The first line below whose last key is above `key`: every key before it is not.
            std::size_t line = 0;
            for (std::size_t level = levels_.size() - 1; level > 0; --level) {
                const std::size_t below = line * kPerLine + notAbove(levels_[level].data() + line * kPerLine, key);
                if (below >= counts_[level]) {
                    line = kNone;
                    break;
                }
                line = below;
            }
            if (line != kNone) {
                onLine(line * kPerLine);
                found = std::min(size_, line * kPerLine + notAbove(levels_[0].data() + line * kPerLine, key));
            }
        }
        last_.store(static_cast<std::uint32_t>(found), std::memory_order_relaxed);
        return found;
    }

private:
    using Line = std::vector<Key, CacheLineAllocator<Key>>;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    static void fill(Line& level, std::span<const Key> sorted) {
        level.assign((sorted.size() + kPerLine - 1) / kPerLine * kPerLine, std::numeric_limits<Key>::max());
        std::copy(sorted.begin(), sorted.end(), level.begin());
    }

    // How many keys of one line are not above `key` (a key that is not a number lies
    // after every key, as in std::upper_bound).
    static std::size_t notAbove(const Key* line, Key key) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < kPerLine; ++i) n += static_cast<std::size_t>(!(key < line[i]));
        return n;
    }

    // Whether position i is the upper bound of key.
    bool holds(std::size_t i, Key key) const {
        if (i > size_) return false;
        const Key* keys = levels_.empty() ? nullptr : levels_.front().data();
        if (i < size_ && !(key < keys[i])) return false;
        return i == 0 || !(key < keys[i - 1]);
    }

    std::vector<Line> levels_;          // keys, then the last key of each line below
    std::vector<std::size_t> counts_;   // keys on each level, without padding
    std::size_t size_ = 0;
    mutable std::atomic<std::uint32_t> last_{0};
};

}  // namespace kestrova::render
