#pragma once
// The stored record of one container: a header (kind byte, depth, optional parent id)
// and the payload of the container's kind, which for most kinds opens with a value
// part that ends by itself, so a value can be served without building the state.
//
//   kind     one byte, the kind code (Map 0, List 1, Text 2, Tree 3, MovableList 4,
//            Counter 5, any other byte k: Unknown(k), written back as k)
//   depth    LEB128 (1 for a root)
//   parent   0, or 1 and the parent id in compact form (its type byte uses the
//            type-index numbering)
//   payload  by kind
#include <cstddef>
#include <cstdint>
#include <optional>

#include "vesk/containers/list/list_state.hpp"
#include "vesk/containers/map/counter_state.hpp"
#include "vesk/containers/map/map_state.hpp"
#include "vesk/containers/map/unknown_state.hpp"
#include "vesk/containers/movable_list/state.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_type.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk::record {

// Which state a container holds. Its own numbering (not the kind code).
enum class StateKind : std::uint8_t { List, MovableList, Map, Richtext, Tree, Counter, Unknown };

std::uint8_t to_code(StateKind k) noexcept;
std::optional<StateKind> state_kind_from_code(std::uint8_t code) noexcept;
// The state kind a container of this type holds (Text → Richtext).
StateKind state_kind_of(ContainerType type) noexcept;

struct RecordHeader {
    ContainerType kind = ContainerType::Map;
    std::uint64_t depth = 0;
    std::optional<ContainerID> parent;
    std::size_t payload_offset = 0;  // where the payload starts in the record
};

void write_header(ByteVec& out, ContainerType kind, std::uint64_t depth, const std::optional<ContainerID>& parent);
// Reads the header only. Empty input, a bad depth, parent flag or parent id are
// DecodeError("Decode container record header failed"); a kind byte or a parent type
// byte of 0x80 or more is DecodeDataCorruptionError (no kind has one).
Result<RecordHeader> read_header(ByteSpan record);

struct ValuePart {
    std::optional<VeskValue> value;  // none for a tree: its value comes from its state
    std::size_t state_offset = 0;    // where the state part starts, counted in the payload
};

// The value part at the start of a payload: List and MovableList a list value, Map
// the map value section, Text a string, Counter 8 bytes, Tree nothing, Unknown Null.
Result<ValuePart> read_value_part(ContainerType kind, ByteSpan payload);

// Payload writers of the kinds held here (the text and tree payloads come with their
// states).
inline void write_list_payload(ByteVec& out, const ListState& state) { state.write_snapshot(out); }
inline void write_movable_list_payload(ByteVec& out, const MovableListState& state) { state.write_snapshot(out); }
inline void write_map_payload(ByteVec& out, const MapState& state) { state.encode(out); }
inline void write_counter_payload(ByteVec& out, const CounterState& state) { state.encode(out); }
inline void write_unknown_payload(ByteVec& out, const UnknownState& state) { state.encode(out); }

}  // namespace vesk::record
