#pragma once
#include "render/composition/cache_line_allocator.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

namespace kestrova::render {

// Sorted boundary times (where segments or instructions end) laid out for the two
// ways frames are looked up:
// - in playback order the answer is the last one or the one after it, so the last
//   answer is tried first and a lookup reads one cache line;
// - at random times the key's place between the first and the last key picks a
//   bucket, and the bucket tells which few keys can hold the answer: boundaries of a
//   timeline are spread fairly evenly over it, so a lookup reads one small table
//   entry and one line of keys, and counts through that line without branching,
//   instead of walking a tree level by level, each level a wait for memory. Keys
//   bunched into one bucket are searched by halving, never worse than a plain
//   binary search.
// Shared between threads: the last answer is only a hint, checked before use.
template <class Key>
class BoundaryIndex {
public:
    BoundaryIndex() = default;
    BoundaryIndex(const BoundaryIndex& o)
        : keys_(o.keys_), starts_(o.starts_), low_(o.low_), scale_(o.scale_), lastBucket_(o.lastBucket_),
          size_(o.size_) {}
    BoundaryIndex& operator=(const BoundaryIndex& o) {
        keys_ = o.keys_;
        starts_ = o.starts_;
        low_ = o.low_;
        scale_ = o.scale_;
        lastBucket_ = o.lastBucket_;
        size_ = o.size_;
        last_.store(0, std::memory_order_relaxed);
        return *this;
    }

    // Takes the keys, ascending (at most 2^32 - 2 of them).
    void assign(std::span<const Key> sorted) {
        assign(sorted.size(), [&](std::size_t i) { return sorted[i]; });
    }
    // Takes `count` keys, ascending, as keyAt(0), keyAt(1), ...: no copy of them is
    // made first.
    template <class KeyAt>
    void assign(std::size_t count, KeyAt&& keyAt) {
        size_ = count;
        last_.store(0, std::memory_order_relaxed);
        if (count == 0) {
            // Short tracks keep no index: that costs them no allocation.
            keys_.clear();
            starts_.clear();
            return;
        }
        // Whole lines, and one more of padding, so a lookup may count through any
        // two lines from a key's own line on; the padding sorts after every key.
        keys_.assign((linesFor(size_) + 1) * kPerLine, kPadding);
        for (std::size_t i = 0; i < count; ++i) keys_[i] = keyAt(i);

        std::size_t buckets = 1;
        low_ = 0;
        scale_ = 0;
        const double low = static_cast<double>(keys_[0]);
        const double span = static_cast<double>(keys_[size_ - 1]) - low;
        const std::size_t wanted = std::max<std::size_t>(1, size_ / kKeysPerBucket);
        const double scale = static_cast<double>(wanted) / span;
        // Keys all equal, or not finite, make one bucket.
        if (std::isfinite(low) && std::isfinite(span) && span > 0 && std::isfinite(scale)) {
            buckets = wanted;
            low_ = low;
            scale_ = scale;
        }
        lastBucket_ = static_cast<double>(buckets - 1);
        // starts_[j]: the first key in bucket j or later. bucketOf never decreases
        // with the key, so each bucket's keys follow one another.
        starts_.assign(buckets + 1, 0);
        std::size_t filled = 0;
        for (std::size_t i = 0; i < size_; ++i) {
            const std::size_t b = bucketOf(keys_[i]);
            while (filled <= b) starts_[filled++] = static_cast<std::uint32_t>(i);
        }
        while (filled <= buckets) starts_[filled++] = static_cast<std::uint32_t>(size_);
    }
    void clear() { assign({}); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const Key> keys() const { return {keys_.data(), size_}; }

    // Where the key at `position` is stored, for prefetching; none past the end.
    const void* keyAddress(std::size_t position) const {
        return position < size_ ? keys_.data() + position : nullptr;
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
        const std::size_t found = search(key, onLine);
        last_.store(static_cast<std::uint32_t>(found), std::memory_order_relaxed);
        return found;
    }

private:
    // Keys per bucket on average: a bucket's keys mostly lie in one line, and the
    // table stays a quarter of the keys' size.
    static constexpr std::size_t kKeysPerBucket = 4;
    static constexpr Key kPadding =
        std::is_floating_point_v<Key> ? std::numeric_limits<Key>::infinity() : std::numeric_limits<Key>::max();

    static std::size_t linesFor(std::size_t n) { return (n + kPerLine - 1) / kPerLine; }

    // Never decreases as the key grows (each step rounds monotonically), which is
    // all the search relies on.
    std::size_t bucketOf(Key key) const {
        double x = (static_cast<double>(key) - low_) * scale_;
        if (!(x > 0)) x = 0;
        if (x > lastBucket_) x = lastBucket_;
        return static_cast<std::size_t>(x);
    }

    // How many keys of one line are not above `key`.
    static std::size_t notAbove(const Key* line, Key key) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < kPerLine; ++i) n += static_cast<std::size_t>(!(key < line[i]));
        return n;
    }

    template <class OnLine>
    std::size_t search(Key key, OnLine& onLine) const {
        if (size_ == 0) return 0;
        if constexpr (std::is_floating_point_v<Key>) {
            // Not a number lies after every key, as in std::upper_bound.
            if (key != key) return size_;
        }
        const std::size_t bucket = bucketOf(key);
        // Every key before the bucket is below `key` and every key after it above,
        // so the answer lies in [first, last] and counting from any earlier
        // position up to past `last` finds it.
        const std::size_t first = starts_[bucket];
        const std::size_t last = starts_[bucket + 1];
        const std::size_t line = first & ~(kPerLine - 1);
        const Key* keys = keys_.data();
        onLine(line);
        std::size_t found;
        if (last <= line + kPerLine) {
            found = line + notAbove(keys + line, key);
        } else if (last <= line + 2 * kPerLine) {
            found = line + notAbove(keys + line, key) + notAbove(keys + line + kPerLine, key);
        } else {
            found = static_cast<std::size_t>(std::upper_bound(keys + first, keys + last, key) - keys);
        }
        return std::min(found, size_);
    }

    // Whether position i is the upper bound of key.
    bool holds(std::size_t i, Key key) const {
        if (i > size_) return false;
        const Key* keys = keys_.data();
        if (i < size_ && !(key < keys[i])) return false;
        return i == 0 || !(key < keys[i - 1]);
    }

    std::vector<Key, CacheLineAllocator<Key>> keys_;  // whole lines, then a line of padding
    std::vector<std::uint32_t> starts_;               // one per bucket, and the key count
    double low_ = 0;                                  // the first key
    double scale_ = 0;                                // buckets per unit of key
    double lastBucket_ = 0;
    std::size_t size_ = 0;
    mutable std::atomic<std::uint32_t> last_{0};
};

}  // namespace kestrova::render
