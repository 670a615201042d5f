#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrova::render {

// Sorted boundary times (where segments or instructions end) laid out for the two
// ways frames are looked up:
// - in playback order, the answer is the last one or the one after it, so the last
//   answer is tried first, and a lookup touches one cache line;
// - at random times, the keys sit in breadth-first (Eytzinger) order, so the first
//   levels of the search share a few cache lines and the next are fetched ahead.
// Shared between threads: the last answer is only a hint, checked before use.
template <class Key>
class BoundaryIndex {
public:
    BoundaryIndex() = default;
    BoundaryIndex(const BoundaryIndex& o) : sorted_(o.sorted_), tree_(o.tree_), rank_(o.rank_) {}
    BoundaryIndex& operator=(const BoundaryIndex& o) {
        sorted_ = o.sorted_;
        tree_ = o.tree_;
        rank_ = o.rank_;
        last_.store(0, std::memory_order_relaxed);
        return *this;
    }

    // Takes the keys, ascending.
    void assign(std::span<const Key> sorted) {
        sorted_.assign(sorted.begin(), sorted.end());
        tree_.assign(sorted_.size() + 1, Key{});
        rank_.assign(sorted_.size() + 1, 0);
        std::size_t next = 0;
        fill(1, next);
        last_.store(0, std::memory_order_relaxed);
    }
    void clear() { assign({}); }

    std::size_t size() const { return sorted_.size(); }
    bool empty() const { return sorted_.empty(); }
    std::span<const Key> keys() const { return sorted_; }

    // The position of the first key above `key`, size() when there is none: what
    // std::upper_bound over the sorted keys gives.
    std::size_t upperBound(Key key) const {
        const std::size_t n = sorted_.size();
        const std::size_t hint = last_.load(std::memory_order_relaxed);
        if (holds(hint, key)) return hint;
        if (holds(hint + 1, key)) {
            last_.store(static_cast<std::uint32_t>(hint + 1), std::memory_order_relaxed);
            return hint + 1;
        }
        const Key* tree = tree_.data();
        std::size_t k = 1;
        while (k <= n) {
            // Eight keys a cache line: the node three levels down is fetched now.
            __builtin_prefetch(tree + 8 * k);
            k = 2 * k + static_cast<std::size_t>(!(key < tree[k]));
        }
        k >>= __builtin_ffsll(static_cast<long long>(~k));
        const std::size_t found = k == 0 ? n : rank_[k];
        last_.store(static_cast<std::uint32_t>(found), std::memory_order_relaxed);
        return found;
    }

private:
    // Whether position i is the upper bound of key.
    bool holds(std::size_t i, Key key) const {
        const std::size_t n = sorted_.size();
        if (i > n) return false;
        if (i < n && !(key < sorted_[i])) return false;
        return i == 0 || !(key < sorted_[i - 1]);
    }

    void fill(std::size_t k, std::size_t& next) {
        if (k >= tree_.size()) return;
        fill(2 * k, next);
        tree_[k] = sorted_[next];
        rank_[k] = static_cast<std::uint32_t>(next);
        ++next;
        fill(2 * k + 1, next);
    }

    std::vector<Key> sorted_;
    std::vector<Key> tree_;  // 1-based, breadth first
    std::vector<std::uint32_t> rank_;
    mutable std::atomic<std::uint32_t> last_{0};
};

}  // namespace kestrova::render
