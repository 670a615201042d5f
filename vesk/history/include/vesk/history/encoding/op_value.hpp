#pragma once
// The value each op of a change block carries in the block's `values` field, and the
// way back from (container kind, value, row) to the op's content. Values refer to the
// block's tables by index: peers, keys and tree positions are never stored inline, and
// a container an op creates is named by the op's own id.
//
// Value kinds (the op table's value_type byte; readers use its low 7 bits):
//   0 Null, 1 True, 2 False, 3 I64, 4 F64, 5 Str, 6 Binary, 7 ContainerIndex,
//   8 DeleteOnce, 9 DeleteSeq, 10 DeltaInt, 11 FullValue, 12 MarkStart, 13 TreeMove,
//   14 ListMove, 15 ListSet, 16 RawTreeMove, 17–127 Future (length-prefixed, opaque).
// Full-value tags: 0 null, 1 true, 2 false, 3 integer (signed LEB128), 4 double
// (big-endian), 5 string, 6 binary, 7 list, 8 map (key-table indexes), 9 container
// (kind code only), 10 a run of short decimal doubles standing for that many elements
// (only among the elements of a list; body in decimal_run.hpp).
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "vesk/history/codec/position_table.hpp"
#include "vesk/history/change/op.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/history/codec/intern_table.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/fractional_index.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

class DocArena;

namespace value_kind {
inline constexpr std::uint8_t kNull = 0;
inline constexpr std::uint8_t kTrue = 1;
inline constexpr std::uint8_t kFalse = 2;
inline constexpr std::uint8_t kI64 = 3;
inline constexpr std::uint8_t kF64 = 4;
inline constexpr std::uint8_t kStr = 5;
inline constexpr std::uint8_t kBinary = 6;
inline constexpr std::uint8_t kContainerIndex = 7;
inline constexpr std::uint8_t kDeleteOnce = 8;
inline constexpr std::uint8_t kDeleteSeq = 9;
inline constexpr std::uint8_t kDeltaInt = 10;
inline constexpr std::uint8_t kFullValue = 11;
inline constexpr std::uint8_t kMarkStart = 12;
inline constexpr std::uint8_t kTreeMove = 13;
inline constexpr std::uint8_t kListMove = 14;
inline constexpr std::uint8_t kListSet = 15;
inline constexpr std::uint8_t kRawTreeMove = 16;
inline constexpr std::uint8_t kFirstFuture = 17;
}  // namespace value_kind

// The kind named by a value_type byte: its low 7 bits.
constexpr std::uint8_t value_kind_from_byte(std::uint8_t b) noexcept { return b & 0x7F; }

// Lists and maps inside one value hold at most this many entries each.
inline constexpr std::uint64_t kMaxValueEntries = 268'435'456;

// The key table an encoder fills while it writes values.
using KeyTable = InternTable<InternalString>;

// Appends the full value; map entries go in key byte order and register their keys.
// Container values write their kind code alone. Returns the bytes written.
std::size_t write_value(ByteVec& out, const VeskValue& value, KeyTable& keys);
// Appends the elements of a list (not its tag or count), runs of doubles as run items.
void write_list_items(ByteVec& out, std::span<const VeskValue> items, KeyTable& keys);

// Reads one full value. A container value becomes the normal id (block peer, counter,
// kind): the op counter at the outer level, op counter + j for element j of an outer
// list, the enclosing element's counter deeper down. Nested lists and maps use a work
// stack (at most 512 deep); every list element and map entry is charged to `budget`
// when one is given. Failures are DecodeDataCorruptionError (or the budget's error).
Result<VeskValue> read_value(compact::Reader& r, std::span<const InternalString> keys, PeerID block_peer,
                             Counter op_counter, compact::DecodeBudget* budget = nullptr);

// --- decoded op values ---

struct OpValue {
    struct Null {};
    struct True {};
    struct False {};
    struct I64 {
        std::int64_t value = 0;
    };
    struct F64 {
        double value = 0;
    };
    // Str and Binary borrow the block bytes.
    struct Str {
        std::string_view text;
    };
    struct Binary {
        ByteSpan bytes;
    };
    struct ContainerIndex {
        std::uint64_t index = 0;
    };
    struct DeleteOnce {};
    struct DeleteSeq {};
    struct DeltaInt {
        std::int32_t value = 0;
    };
    struct Full {
        VeskValue value;
    };
    struct MarkStart {
        std::uint8_t info = 0;
        std::uint64_t len = 0;
        InternalString key;
        VeskValue value;
    };
    struct TreeMove {
        std::uint64_t target_idx = 0;
        bool is_parent_null = false;
        std::uint64_t position_idx = 0;
        std::optional<std::uint64_t> parent_idx;
    };
    struct ListMove {
        std::uint64_t from = 0;
        std::uint64_t peer_idx = 0;
        Lamport lamport = 0;
    };
    struct ListSet {
        std::uint64_t peer_idx = 0;
        Lamport lamport = 0;
        VeskValue value;
    };
    struct RawTreeMove {
        std::uint64_t target_peer_idx = 0;
        Counter target_counter = 0;
        std::uint64_t position_idx = 0;
        bool is_parent_null = false;
        std::uint64_t parent_peer_idx = 0;
        Counter parent_counter = 0;
    };
    struct Future {
        ByteSpan bytes;
    };
    using Payload = std::variant<Null, True, False, I64, F64, Str, Binary, ContainerIndex, DeleteOnce, DeleteSeq,
                                 DeltaInt, Full, MarkStart, TreeMove, ListMove, ListSet, RawTreeMove, Future>;

    std::uint8_t kind = 0;  // 0–127
    Payload payload;
    // Exactly the bytes the value took in the block (kept by ops of unknown containers).
    ByteSpan raw;
};

// Reads the value of one op under `kind` (already masked to 7 bits).
Result<OpValue> read_op_value(std::uint8_t kind, compact::Reader& r, std::span<const InternalString> keys,
                              PeerID block_peer, Counter op_counter, compact::DecodeBudget* budget = nullptr);

// One row of the delete-start table.
struct DeleteStartRow {
    std::uint64_t peer_idx = 0;
    Counter counter = 0;
    std::int64_t len = 0;
    friend bool operator==(const DeleteStartRow&, const DeleteStartRow&) = default;
};

// The tables a block's values refer to.
struct BlockValueTables {
    std::span<const PeerID> peers;
    std::span<const InternalString> keys;
    std::span<const FractionalIndex> positions;
};

// The op content of a decoded value. The container kind decides which value kinds it
// accepts; any index outside its table, a kind the container does not accept, an
// insert whose value is not a list or a delete without a delete-start row left is
// DecodeDataCorruptionError. Text and list values are stored in the arena (whose own
// refusals are returned as they are).
Result<OpContent> rebuild_op_content(ContainerType type, OpValue value, std::int32_t prop,
                                     const BlockValueTables& tables, PeerID block_peer, Counter op_counter,
                                     std::span<const DeleteStartRow> delete_rows, std::size_t& next_delete_row,
                                     DocArena& arena);

// The DecodeDataCorruptionError every value failure becomes.
VeskError data_corruption();

}  // namespace vesk
