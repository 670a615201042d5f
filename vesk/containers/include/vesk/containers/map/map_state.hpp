#pragma once
// The live value of one map container: a last-writer-wins map from keys to entries.
// An entry remembers the (lamport, peer) of the write that made it; a deleted key
// stays as an entry without value, so a later concurrent write is still ordered
// against it. Keys are kept in byte order, which fixes every byte and event order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vesk/containers/doc_access.hpp"
#include "vesk/containers/event_diff.hpp"
#include "vesk/history/change/modes.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"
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

// The raw difference of a map between two versions, in key byte order.
struct MapRawDiff {
    std::map<InternalString, MapRawChange> updated;

    void set(InternalString key, MapValue value) { updated.insert_or_assign(std::move(key), std::move(value)); }
    void remove(InternalString key) { updated.insert_or_assign(std::move(key), MapRemove{}); }
};

class MapState {
public:
    using Entries = std::map<InternalString, MapValue>;

    explicit MapState(ContainerIdx idx) : idx_(idx) {}

    ContainerIdx idx() const noexcept { return idx_; }
    const Entries& entries() const noexcept { return entries_; }
    const MapValue* get(const InternalString& key) const;

    // Every key with a value (child containers stay Container values).
    VeskValue get_value() const;
    // No entries at all (a deleted key counts as an entry).
    bool is_state_empty() const noexcept { return entries_.empty(); }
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
    void store(const InternalString& key, MapValue value);

    ContainerIdx idx_;
    Entries entries_;
    // Every container id stored as a value since the state was built, with its key.
    std::unordered_map<ContainerID, InternalString> child_index_;
};

}  // namespace vesk
