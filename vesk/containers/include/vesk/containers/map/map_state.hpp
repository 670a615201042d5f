#pragma once
// The live value of one map container: a last-writer-wins map from keys to entries.
// An entry remembers the (lamport, peer) of the write that made it; a deleted key
// stays as an entry without value, so a later concurrent write is still ordered
// against it. Entries sit in one array found through a flat hash index; the byte
// order of keys, which fixes every byte and event order, is built when it is read.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vesk/containers/doc_access.hpp"
#include "vesk/containers/map/child_keys.hpp"
#include "vesk/containers/event_diff.hpp"
#include "vesk/history/change/modes.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/flat_map.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"
#include "vesk/primitives/position_iterator.hpp"
#include "vesk/primitives/prefetch.hpp"
#include "vesk/primitives/slot_index.hpp"
#include "vesk/primitives/small_vec.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

struct MapValue {
    std::optional<VeskValue> value;  // none: the key was deleted
    PeerID peer = 0;
    Lamport lamp = 0;

    IdLp idlp() const noexcept { return IdLp{peer, lamp}; }
    friend bool operator==(const MapValue& a, const MapValue& b) {
        return a.peer == b.peer && a.lamp == b.lamp && a.value.has_value() == b.value.has_value() &&
               (!a.value || *a.value == *b.value);
    }
};

// The key is absent at the target version. Only a checkout produces it; a deletion
// written by an op is a MapValue without value.
struct MapRemove {
    friend bool operator==(const MapRemove&, const MapRemove&) = default;
};
using MapRawChange = std::variant<MapRemove, MapValue>;

// The raw difference of a map between two versions, in key byte order. Most name one
// key, held inline without an allocation.
struct MapRawDiff {
    FlatMap<InternalString, MapRawChange> updated;

    void set(InternalString key, MapValue value) { updated.insert_or_assign(std::move(key), std::move(value)); }
    void remove(InternalString key) { updated.insert_or_assign(std::move(key), MapRemove{}); }
};

class MapState {
public:
    using Entry = std::pair<InternalString, MapValue>;
    using Slots = SmallVec<Entry, 1>;

    // Every entry in key byte order, as `const Entry&` (structured bindings work).
    class OrderedEntries {
    public:
        using iterator = PositionIterator<Entry>;
        OrderedEntries(const Entry* base, const std::vector<std::uint32_t>& order) : base_(base), order_(&order) {}
        iterator begin() const { return iterator(base_, order_->data()); }
        iterator end() const { return iterator(base_, order_->data() + order_->size()); }
        std::size_t size() const noexcept { return order_->size(); }
        bool empty() const noexcept { return order_->empty(); }

    private:
        const Entry* base_;
        const std::vector<std::uint32_t>* order_;
    };

    explicit MapState(ContainerIdx idx) : idx_(idx) {}

    ContainerIdx idx() const noexcept { return idx_; }
    // The entries in key byte order. The order is brought up to date here when keys
    // were added or removed since the last ordered read, so like every other read it
    // runs under the document's state lock.
    OrderedEntries entries() const;
    std::size_t size() const noexcept { return slots_.size(); }
    // Room for `n` keys in all, laid out once (a map created with its content knows
    // how many it gets).
    void reserve(std::size_t n);
    // Starts loading the entries (where a small map's lookups go) without waiting.
    void prefetch_entries() const noexcept {
        if (!slots_.empty()) prefetch_read(slots_.data());
    }
    // One hash probe; no interning of the key.
    const MapValue* get(std::string_view key) const;
    const MapValue* get(const InternalString& key) const;
    const MapValue* get(const char* key) const { return get(std::string_view(key)); }
    const MapValue* get(const std::string& key) const { return get(std::string_view(key)); }

    // Every key with a value (child containers stay Container values).
    VeskValue get_value() const;
    // No entries at all (a deleted key counts as an entry).
    bool is_state_empty() const noexcept { return slots_.empty(); }
    // The child index has the id and its key still holds that container.
    bool contains_child(const ContainerID& id) const;

    // A local map write (always the newest): stores {value, id.peer, id.lamport}.
    // Returns the child container the write replaced, if any. Other contents are a
    // fatal stop.
    std::vector<ContainerID> apply_local_op(const RawOpContent& content, IdFull id);
    // Applies a raw map diff with the last-writer-wins rule of `mode` and returns what
    // changed. Child containers are registered before anything changes, so a refusal
    // leaves the state as it was. A removal outside Checkout is a fatal stop.
    Result<ResolvedMapDelta> apply_diff(const MapRawDiff& diff, DocAccess& doc, DiffMode mode);
    // The same, adding what changed to `event` (empty on entry) where the caller keeps
    // it; with none, no event is built (nobody listens).
    Result<void> apply_diff_into(const MapRawDiff& diff, DocAccess& doc, DiffMode mode, ResolvedMapDelta* event);
    // Every entry, deleted ones included, as an event from empty.
    Result<ResolvedMapDelta> to_diff(DocAccess& doc) const;

    // Value part then state part (deleted keys, peer table, one row per key).
    void encode(ByteVec& out) const;
    void encode_value_part(ByteVec& out) const;
    void encode_state_part(ByteVec& out) const;
    // The value part: the map value and the bytes it used. DecodeError("Decode map
    // value failed") when it does not read.
    static Result<std::pair<VeskValue, std::size_t>> decode_value(ByteSpan value_part);
    // A state from the map's value and the state part. Trailing bytes are ignored.
    static Result<MapState> decode(ContainerIdx idx, const VeskValue& value, ByteSpan state_part);

private:
    using Index = SlotIndex<8>;
    static constexpr std::uint32_t kNone = Index::kNone;
    // A map of a few keys is searched by comparing them, without the index: most
    // maps are small, and their lookups then touch one block instead of two.
    static constexpr std::size_t kScannedKeys = 3;
    template <class Key>
    std::uint32_t find_pos(const Key& key, std::uint32_t tag) const;
    std::uint32_t find_pos(const InternalString& key) const;
    template <class Key>
    std::uint32_t scan_for(const Key& key) const;
    // Keys are often read or rewritten in the order they were added (a record saved
    // field by field), so a read first tries the entry after the one found last: one
    // compare instead of a hash and an index probe. Checked against the key, so a
    // stale hint only costs that compare.
    template <class Key>
    std::uint32_t at_hint(const Key& key) const;
    const MapValue* found_at(std::uint32_t pos) const;
    // Room in the index for `n` keys; builds it once the map outgrows a scan.
    void reserve_keys(std::size_t n);
    // Appends a new key (absent before) and indexes it.
    std::uint32_t append(InternalString key, MapValue value);
    // Removes the entry (its last neighbour takes its place in `slots_`).
    void remove_at(std::uint32_t pos);
    void ensure_order() const;

    ContainerIdx idx_;
    // The entries, in no particular order: a lookup is one probe of `index_`, and a
    // write that changes no key touches nothing else. A map of one key (most child maps
    // of a project) holds it in place.
    Slots slots_;
    // Empty while the map has never held more than kScannedKeys keys.
    Index index_;
    // Positions in key byte order, built for saving and ordered reads only: the keys
    // appended since (positions >= order_.size()) are merged in on the next ordered
    // read; after a removal it is rebuilt whole.
    mutable std::vector<std::uint32_t> order_;
    mutable bool order_whole_ = true;
    mutable std::uint32_t next_hint_ = 0;  // where the next in-order read looks first
    // Every container id stored as a value since the state was built, with its key.
    ChildKeys child_index_;
};

}  // namespace vesk
