#pragma once
#include "render/composition/cache_line_allocator.hpp"

#include <algorithm>
#include <array>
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
    BoundaryIndex(const BoundaryIndex& o)
        : lines_(o.lines_), keysAt_(o.keysAt_), levels_(o.levels_), counts_(o.counts_), size_(o.size_) {}
    BoundaryIndex& operator=(const BoundaryIndex& o) {
        lines_ = o.lines_;
        keysAt_ = o.keysAt_;
        levels_ = o.levels_;
        counts_ = o.counts_;
        size_ = o.size_;
        last_.store(0, std::memory_order_relaxed);
        return *this;
    }

    // Takes the keys, ascending (at most 2^32 - 1 of them).
    void assign(std::span<const Key> sorted) {
        assign(sorted.size(), [&](std::size_t i) { return sorted[i]; });
    }
    // Takes `count` keys, ascending, as keyAt(0), keyAt(1), ...: no copy of them is
    // made first.
    template <class KeyAt>
    void assign(std::size_t count, KeyAt&& keyAt) {
        size_ = count;
        // Level 0 holds the keys; each level above, the last key of every line below,
        // up to a level of one line. Whole lines each, all in one block, the top level
        // first (a track of one clip costs one allocation); the padding sorts after
        // every key and is never answered.
        levels_ = 0;
        std::size_t total = 0;
        for (std::size_t n = size_;; n = linesFor(n)) {
            counts_[levels_++] = static_cast<std::uint32_t>(n);
            total += linesFor(n) * kPerLine;
            if (n <= kPerLine) break;
        }
        lines_.assign(total, std::numeric_limits<Key>::max());
        keysAt_ = total - linesFor(size_) * kPerLine;
        for (std::size_t i = 0; i < count; ++i) lines_[keysAt_ + i] = keyAt(i);
        std::size_t below = keysAt_;
        for (std::size_t level = 1; level < levels_; ++level) {
            const std::size_t n = counts_[level - 1];
            const std::size_t at = below - linesFor(counts_[level]) * kPerLine;
            for (std::size_t k = 0; k < n; k += kPerLine) {
                lines_[at + k / kPerLine] = lines_[below + std::min(n, k + kPerLine) - 1];
            }
            below = at;
        }
        last_.store(0, std::memory_order_relaxed);
    }
    void clear() { assign({}); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const Key> keys() const { return {lines_.data() + keysAt_, size_}; }

    // Where the key at `position` is stored, for prefetching; none past the end.
    const void* keyAddress(std::size_t position) const {
        return position < size_ ? lines_.data() + keysAt_ + position : nullptr;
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
            const Key* level = lines_.data();  // the top level
            for (std::size_t l = levels_ - 1; l > 0; --l) {
                const std::size_t below = line * kPerLine + notAbove(level + line * kPerLine, key);
                if (below >= counts_[l]) {
                    line = kNone;
                    break;
                }
                level += linesFor(counts_[l]) * kPerLine;
                line = below;
            }
            if (line != kNone) {
                onLine(line * kPerLine);
                found = std::min(size_, line * kPerLine + notAbove(lines_.data() + keysAt_ + line * kPerLine, key));
            }
        }
        last_.store(static_cast<std::uint32_t>(found), std::memory_order_relaxed);
        return found;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // Enough levels for 2^32 keys.
    static constexpr std::size_t kMaxLevels = 32 / 3 + 2;

    static std::size_t linesFor(std::size_t n) { return (n + kPerLine - 1) / kPerLine; }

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
        const Key* keys = lines_.data() + keysAt_;
        if (i < size_ && !(key < keys[i])) return false;
        return i == 0 || !(key < keys[i - 1]);
    }

    std::vector<Key, CacheLineAllocator<Key>> lines_;  // every level in whole lines, the top one first
    std::size_t keysAt_ = 0;                           // where level 0, the keys, starts
    std::size_t levels_ = 0;
    std::array<std::uint32_t, kMaxLevels> counts_{};  // entries on each level, without padding
    std::size_t size_ = 0;
    mutable std::atomic<std::uint32_t> last_{0};
};

}  // namespace kestrova::render
