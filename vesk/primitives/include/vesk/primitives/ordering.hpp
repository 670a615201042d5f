#pragma once
// The comparisons the engine sorts its records by. Every sort uses std::stable_sort
// (a stable sort also serves the rows that would allow any order of equal keys), so
// results never depend on the standard library's unstable algorithm.
#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk/primitives/btree/model.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/fractional_index.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"

namespace vesk {

// Slot, then generation.
inline std::strong_ordering leaf_index_order(const LeafIndex& a, const LeafIndex& b) noexcept { return a <=> b; }
// Lamport, then peer, both unsigned.
inline std::strong_ordering idlp_order(const IdLp& a, const IdLp& b) noexcept { return a <=> b; }
// Unsigned bytes over the shorter length, then the shorter first.
inline std::strong_ordering byte_order(ByteSpan a, ByteSpan b) noexcept {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}
inline std::strong_ordering internal_string_order(const InternalString& a, const InternalString& b) {
    return a <=> b;
}
inline std::strong_ordering fractional_index_order(const FractionalIndex& a, const FractionalIndex& b) noexcept {
    return a <=> b;
}

// The node of a frontier cut at the frontier's id: newest first (lamport of the id
// descending, then peer descending), then the shorter cut first.
struct FrontierNodeKey {
    Lamport lamport = 0;  // first lamport + count − 1, in unsigned 32-bit arithmetic
    PeerID peer = 0;
    std::uint64_t count = 0;

    static FrontierNodeKey of(Lamport first_lamport, std::uint64_t count, PeerID peer) noexcept {
        auto lamport = static_cast<Lamport>(static_cast<std::uint64_t>(first_lamport) + count - 1u);
        return FrontierNodeKey{lamport, peer, count};
    }
    friend std::strong_ordering operator<=>(const FrontierNodeKey& a, const FrontierNodeKey& b) noexcept {
        if (auto c = b.lamport <=> a.lamport; c != 0) return c;
        if (auto c = b.peer <=> a.peer; c != 0) return c;
        return a.count <=> b.count;
    }
    friend bool operator==(const FrontierNodeKey&, const FrontierNodeKey&) = default;
};

// A child of one tree parent: no position first, then fractional-index order, then the
// placing move's IdLp.
struct TreeChildKey {
    std::optional<FractionalIndex> position;
    IdLp idlp;

    friend std::strong_ordering operator<=>(const TreeChildKey& a, const TreeChildKey& b) noexcept {
        if (a.position.has_value() != b.position.has_value()) {
            return a.position.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
        }
        if (a.position) {
            if (auto c = *a.position <=> *b.position; c != 0) return c;
        }
        return a.idlp <=> b.idlp;
    }
    friend bool operator==(const TreeChildKey& a, const TreeChildKey& b) noexcept { return (a <=> b) == 0; }
};

// One container's entry of a document event: shorter paths first; at equal length a
// root (0) before normal containers (creation counter + 1, computed in 64 bits).
struct EventEntryKey {
    std::size_t path_len = 0;
    std::int64_t container_key = 0;

    static EventEntryKey of(std::size_t path_len, const ContainerID& id) noexcept {
        return EventEntryKey{path_len, id.is_root() ? 0 : static_cast<std::int64_t>(id.counter()) + 1};
    }
    friend constexpr auto operator<=>(const EventEntryKey&, const EventEntryKey&) = default;
};

// Sorts by a key computed exactly once per record, ties kept in input order.
template <class T, class KeyFn>
void sort_by_cached_key(std::vector<T>& records, KeyFn key) {
    using Key = decltype(key(records.front()));
    std::vector<std::pair<Key, std::size_t>> keyed;
    keyed.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) keyed.emplace_back(key(records[i]), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> out;
    out.reserve(records.size());
    for (auto& k : keyed) out.push_back(std::move(records[k.second]));
    records = std::move(out);
}

// Stable sort of records by a key function (compared with <).
template <class T, class KeyFn>
void stable_sort_by_key(std::vector<T>& records, KeyFn key) {
    std::stable_sort(records.begin(), records.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
}

// Byte forms in byte order, each once.
inline void sort_unique_bytes(std::vector<ByteVec>& keys) {
    std::stable_sort(keys.begin(), keys.end(),
                     [](const ByteVec& a, const ByteVec& b) { return byte_order(a, b) < 0; });
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

}  // namespace vesk
