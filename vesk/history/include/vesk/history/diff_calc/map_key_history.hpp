#pragma once
// The writes of one map container, key by key, for the history cache. Each key's writes
// sit together in ascending (lamport, peer), and the keys are kept in key order, so a
// diff emits keys in order without sorting them. All keys share one array of small
// records laid out in key order, so a walk over every key streams through memory
// instead of visiting an allocation per key: a key whose region fills moves to the end
// of the array, and a query finding too much of the array out of place lays it out in
// key order again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "vesk/history/version/version_vector.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

// Whether an op with this counter lies before a version whose counter for its peer is
// `end`; a negative counter is before every version.
inline bool counter_visible(Counter counter, Counter end) noexcept { return counter < 0 || counter < end; }

// One write of a map key, small enough that a key's recent writes share a line.
struct MapWrite {
    static constexpr std::uint32_t kStored = 1u << 31;
    std::uint32_t peer = 0;  // index into the history's peer table; kStored set for a stored value
    Lamport lamport = 0;
    Counter counter = 0;  // the op's counter, or the index of the stored value

    bool is_stored() const noexcept { return (peer & kStored) != 0; }
    std::uint32_t peer_index() const noexcept { return peer & ~kStored; }
};

class MapKeyHistory {
public:
    struct Key {
        std::uint32_t key = 0;  // index into the cache's interned key table
        std::uint32_t begin = 0;
        std::uint32_t size = 0;
        std::uint32_t capacity = 0;
    };

    // Adds a write of interned key `key` by the op (peer, counter); a write with the
    // stamp of one already recorded for the key changes nothing.
    void insert(std::uint32_t key, PeerID peer, Lamport lamport, Counter counter);
    // Adds a write whose value is stored with it (none: deleted); the same rule.
    void insert_stored(std::uint32_t key, PeerID peer, Lamport lamport, std::optional<VeskValue> value);
    std::size_t write_count() const noexcept { return writes_; }

    // Brings the keys recorded since the last call into key order (`names` is the
    // interned key table the key indexes point into).
    void order_keys(const std::vector<InternalString>& names);
    // Every key in key order; only after order_keys, with no insert since.
    const std::vector<Key>& keys() const noexcept { return keys_; }
    std::span<const MapWrite> writes(const Key& k) const noexcept { return {slots_.data() + k.begin, k.size}; }

    PeerID peer(const MapWrite& w) const noexcept { return peers_[w.peer_index()]; }
    IdLp stamp(const MapWrite& w) const noexcept { return IdLp{peer(w), w.lamport}; }
    // The value stored with the write; null when the value is its op's.
    const std::optional<VeskValue>* stored_value(const MapWrite& w) const noexcept {
        return w.is_stored() ? &stored_[static_cast<std::uint32_t>(w.counter)] : nullptr;
    }
    // The end counter of `vv` for every peer of the table, by peer index, so a walk
    // over many writes answers visibility without a lookup per write.
    std::vector<Counter> version_ends(const VersionVector& vv) const;
    // Whether the write is before the version `version_ends` gave (a negative counter
    // is before every version; a stored value is visible at every version).
    static bool visible(const MapWrite& w, const std::vector<Counter>& ends) noexcept {
        return w.is_stored() || counter_visible(w.counter, ends[w.peer_index()]);
    }

private:
    // Returns false when the key already holds a write with this stamp.
    bool add(std::uint32_t key, MapWrite write);
    std::uint32_t peer_index(PeerID peer);
    void grow(Key& k);
    void lay_out_in_key_order();

    // [0, ordered_) in key order, the rest in order of first write.
    std::vector<Key> keys_;
    std::size_t ordered_ = 0;
    std::unordered_map<std::uint32_t, std::uint32_t> slot_of_;
    std::vector<MapWrite> slots_;
    // Slots before this were laid out in key order; the ones after, and the regions
    // left behind by keys that moved, are out of place.
    std::size_t packed_end_ = 0;
    std::size_t out_of_place_ = 0;
    std::vector<PeerID> peers_;
    std::unordered_map<PeerID, std::uint32_t> peer_index_;
    std::vector<std::optional<VeskValue>> stored_;
    std::size_t writes_ = 0;
};

}  // namespace vesk
