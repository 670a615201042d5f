#pragma once
// A version as, per peer, the exclusive end of that peer's known counters; an absent
// peer reads as 0. Entries are held sorted by peer in one flat array: a document
// knows a handful of peers, and versions are copied on every import and commit, so a
// copy is one allocation and a lookup a short search. `SharedVersionVector` keeps the same content in a persistent trie:
// copies are constant time and an update never shows through another copy.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ve_core/expected.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

class SharedVersionVector;
class MissingSpans;

enum class VersionOrdering : std::uint8_t { Less, Equal, Greater, Concurrent };

// The spans the first vector has and the second lacks, and the reverse.
struct VersionVectorDiff {
    std::map<PeerID, CounterRange> first;
    std::map<PeerID, CounterRange> second;
};

class VersionVector {
public:
    using Entry = std::pair<PeerID, Counter>;
    // Sorted by peer, one entry per peer.
    using Map = std::vector<Entry>;

    VersionVector() = default;
    // Any order; a repeated peer keeps its later value.
    explicit VersionVector(Map entries);
    VersionVector(std::initializer_list<Entry> entries) : VersionVector(Map(entries)) {}

    // Inline, as set and sum: every op a transaction records reads and moves its peer's
    // end and the op count.
    Counter get(PeerID peer) const noexcept {
        auto it = find_slot(peer);
        return it != map_.end() && it->first == peer ? it->second : 0;
    }
    bool includes(ID id) const noexcept { return id.counter < get(id.peer); }
    void set(PeerID peer, Counter end) {
        auto it = find_slot(peer);
        if (it != map_.end() && it->first == peer) {
            it->second = end;
        } else {
            map_.emplace(it, peer, end);
        }
    }
    void remove(PeerID peer);
    // Sets the end of id.peer to id.counter.
    void set_end(ID end) { set(end.peer, end.counter); }
    // An existing entry below `counter` is raised to it; an absent peer is added only
    // when the counter is above 0.
    void raise_to(PeerID peer, Counter counter);
    // Raises the span's peer to the span's upper end.
    void extend(const IdSpan& span) { raise_to(span.peer, span.counter.max()); }
    // Per peer, the larger value.
    void merge(const VersionVector& other);
    void merge(const SharedVersionVector& other);

    friend bool operator==(const VersionVector& a, const VersionVector& b) { return a.eq(b); }
    // Equal when every peer reads the same on both sides (absent = 0).
    bool eq(const VersionVector& other) const noexcept;
    VersionOrdering compare(const VersionVector& other) const noexcept;
    // For a peer absent from one side the span starts at 0, also when the other
    // counter is 0 (callers skip empty spans).
    VersionVectorDiff diff(const VersionVector& other) const;
    // The operations this vector includes and `other` lacks, one span per peer, lazily.
    MissingSpans missing_spans(const VersionVector& other) const noexcept;

    // Sum of every stored value.
    std::int64_t sum() const noexcept {
        std::int64_t total = 0;
        for (const auto& [peer, c] : map_) total += c;
        return total;
    }
    std::size_t size() const noexcept { return map_.size(); }
    bool empty() const noexcept { return map_.empty(); }
    // In ascending peer order.
    const Map& entries() const noexcept { return map_; }

    // Count, then (peer, zigzag end) sorted by peer and counter.
    ByteVec encode() const;
    // Any order; a repeated peer keeps its later value. Trailing bytes are ignored.
    static ve_core::expected<VersionVector, CompactError> decode(ByteSpan bytes);

private:
    // The first entry not below `peer`. Vectors hold a few peers: a scan takes fewer
    // steps than a binary search, which serves the long ones.
    Map::const_iterator find_slot(PeerID peer) const noexcept {
        if (map_.size() > kScanned) return search_slot(peer);
        auto it = map_.begin();
        while (it != map_.end() && it->first < peer) ++it;
        return it;
    }
    Map::iterator find_slot(PeerID peer) noexcept {
        return map_.begin() + (static_cast<const VersionVector&>(*this).find_slot(peer) - map_.cbegin());
    }
    Map::const_iterator search_slot(PeerID peer) const noexcept;
    static constexpr std::size_t kScanned = 8;

    Map map_;
};

// A lazy sequence of IdSpan: for each entry (p, a) of A with a > B's counter b, the
// span (p, b, a), in ascending peer order. Allocates nothing; after the end keeps
// reporting the end.
class MissingSpans {
public:
    MissingSpans(const VersionVector::Map& a, const VersionVector::Map& b) noexcept
        : it_(a.begin()), end_(a.end()), b_it_(b.begin()), b_end_(b.end()) {}
    std::optional<IdSpan> next() noexcept;

private:
    VersionVector::Map::const_iterator it_;
    VersionVector::Map::const_iterator end_;
    VersionVector::Map::const_iterator b_it_;
    VersionVector::Map::const_iterator b_end_;
};

namespace detail {
struct VvTrieNode;
}

class SharedVersionVector {
public:
    SharedVersionVector() = default;
    static SharedVersionVector from(const VersionVector& vv);
    VersionVector to_version_vector() const;

    Counter get(PeerID peer) const noexcept;
    void set(PeerID peer, Counter end);
    void raise_to(PeerID peer, Counter counter);
    void merge(const VersionVector& other);
    // raise_to for each entry (distinct peers), copying each changed trie node once.
    void raise_all(std::span<const std::pair<PeerID, Counter>> entries);
    std::size_t size() const noexcept { return size_; }
    // Calls f(peer, counter) for every entry, in no meaningful order.
    template <class F>
    void for_each(F&& f) const;

    friend bool operator==(const SharedVersionVector& a, const SharedVersionVector& b) {
        return a.to_version_vector() == b.to_version_vector();
    }

private:
    void for_each_entry(void (*cb)(void*, PeerID, Counter), void* ctx) const;
    std::shared_ptr<const detail::VvTrieNode> root_;
    std::size_t size_ = 0;
};

template <class F>
void SharedVersionVector::for_each(F&& f) const {
    for_each_entry([](void* ctx, PeerID p, Counter c) { (*static_cast<std::remove_reference_t<F>*>(ctx))(p, c); },
                   &f);
}

}  // namespace vesk
