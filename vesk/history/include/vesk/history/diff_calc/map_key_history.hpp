#pragma once
// The writes of one map container, key by key, for the history cache. Each key's writes
// sit together in one array in ascending (lamport, peer), and the keys are kept in key
// order, so a diff reads a key's history from a line or two and emits keys in order
// without sorting them; a set node per write scattered its history across the heap.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

// Where an entry's value comes from: the op with this counter (its value lives in the
// change store), or a value stored with the entry (seeded from the shallow root, whose
// ops are gone; none = deleted).
using HistorySource = std::variant<Counter, std::shared_ptr<const std::optional<VeskValue>>>;

// One write of a map key.
struct MapWrite {
    PeerID peer = 0;
    Lamport lamport = 0;
    HistorySource source;
};

class MapKeyHistory {
public:
    struct Key {
        std::uint32_t key = 0;  // index into the cache's interned key table
        std::vector<MapWrite> writes;
    };

    // Adds a write of interned key `key`; a write with the stamp of one already recorded
    // for the key changes nothing.
    void insert(std::uint32_t key, MapWrite write);
    std::size_t write_count() const noexcept { return writes_; }

    // Brings the keys recorded since the last call into key order (`names` is the
    // interned key table the key indexes point into).
    void order_keys(const std::vector<InternalString>& names);
    // Every key in key order; only after order_keys, with no insert since.
    const std::vector<Key>& keys() const noexcept { return keys_; }

private:
    // [0, ordered_) in key order, the rest in order of first write.
    std::vector<Key> keys_;
    std::size_t ordered_ = 0;
    std::unordered_map<std::uint32_t, std::uint32_t> slot_of_;
    std::size_t writes_ = 0;
};

}  // namespace vesk
