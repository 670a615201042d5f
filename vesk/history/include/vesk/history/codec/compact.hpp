#pragma once
// The compact record encoding: strict LEB128 varints, zigzag signed numbers,
// length-prefixed strings and byte strings, one-byte option tags and booleans,
// little-endian doubles; and the compact forms of values, container ids and ids
// embedded in it. Readers never size an allocation from a count in the input beyond
// what `reserve_bounded` allows.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/expected.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk::compact {

template <class T>
using CResult = ve_core::expected<T, CompactError>;

inline ve_core::unexpected<CompactError> fail(CompactError::Kind k) {
    return ve_core::unexpected<CompactError>(CompactError::of(k));
}

// Readers cap what they reserve up front at this many bytes worth of elements.
inline constexpr std::size_t kReserveBudget = 1u << 20;
// Lists and maps inside a value nest at most this deep.
inline constexpr std::size_t kMaxNesting = 512;

// How many elements a reader may reserve for a claimed `count`: nothing when fewer
// bytes remain than the count claims (every element takes at least one byte), else
// min(count, 1 MiB / element size). Readers grow past it as elements arrive.
std::size_t reserve_bounded(std::uint64_t count, std::size_t element_size, std::size_t remaining_bytes) noexcept;

// The decoded elements (list items, map entries, ...) one import may still produce:
// a small blob cannot make a reader build gigabytes. Each import sizes one budget and
// hands it to every decoder it runs; local edits are never charged.
class DecodeBudget {
public:
    explicit DecodeBudget(std::uint64_t elements) noexcept : remaining_(elements) {}
    // For a change import: 2^20 + 8 x (blob bytes + decompressed bytes). Every element
    // costs at least one decompressed byte, so a hostile blob claims at most a bounded
    // multiple of what it really holds.
    static DecodeBudget for_change_import(std::uint64_t blob_len, std::uint64_t decompressed_len) noexcept;
    // For the container states of a snapshot: 2^20 + the op count of its history. Every
    // list item, text chunk, map entry or tree node is made by an op atom, so a state
    // this engine wrote never holds more elements than its history has atoms.
    static DecodeBudget for_snapshot_state(std::uint64_t history_op_count) noexcept;
    // Takes n elements, or fails with DecodeError("import exceeds its decode budget")
    // and takes nothing.
    Result<void> charge(std::uint64_t n) noexcept;
    std::uint64_t remaining() const noexcept { return remaining_; }

private:
    std::uint64_t remaining_;
};

inline std::uint64_t zigzag64(std::int64_t n) noexcept {
    return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
}
inline std::int64_t unzigzag64(std::uint64_t n) noexcept {
    return static_cast<std::int64_t>(n >> 1) ^ -static_cast<std::int64_t>(n & 1);
}
inline std::uint32_t zigzag32(std::int32_t n) noexcept {
    return (static_cast<std::uint32_t>(n) << 1) ^ static_cast<std::uint32_t>(n >> 31);
}
inline std::int32_t unzigzag32(std::uint32_t n) noexcept {
    return static_cast<std::int32_t>(n >> 1) ^ -static_cast<std::int32_t>(n & 1);
}

// --- writers (cannot fail) ---

void write_u64(ByteVec& out, std::uint64_t v);
inline void write_u32(ByteVec& out, std::uint32_t v) { write_u64(out, v); }
inline void write_i64(ByteVec& out, std::int64_t v) { write_u64(out, zigzag64(v)); }
inline void write_i32(ByteVec& out, std::int32_t v) { write_u64(out, zigzag32(v)); }
inline void write_u8(ByteVec& out, std::uint8_t v) { out.push_back(v); }
inline void write_bool(ByteVec& out, bool v) { out.push_back(v ? 1 : 0); }
inline void write_option_tag(ByteVec& out, bool present) { out.push_back(present ? 1 : 0); }
void write_f64(ByteVec& out, double v);
void write_bytes(ByteVec& out, ByteSpan bytes);
void write_str(ByteVec& out, std::string_view text);

// --- reader over borrowed bytes ---

class Reader {
public:
    explicit Reader(ByteSpan bytes) noexcept : rest_(bytes) {}

    std::size_t remaining() const noexcept { return rest_.size(); }
    ByteSpan rest() const noexcept { return rest_; }
    bool at_end() const noexcept { return rest_.empty(); }

    CResult<std::uint8_t> u8() noexcept;
    // 64-bit: at most 10 bytes, the tenth 0 or 1.
    CResult<std::uint64_t> u64() noexcept;
    // 32-bit: at most 5 bytes, the fifth at most 15.
    CResult<std::uint32_t> u32() noexcept;
    CResult<std::int64_t> i64() noexcept;
    CResult<std::int32_t> i32() noexcept;
    // One byte, 0 or 1.
    CResult<bool> boolean() noexcept;
    CResult<bool> option_tag() noexcept;
    CResult<double> f64() noexcept;
    // A length-prefixed byte string, borrowed.
    CResult<ByteSpan> bytes() noexcept;
    // A length-prefixed UTF-8 string, borrowed.
    CResult<std::string_view> str() noexcept;
    CResult<ByteSpan> take(std::uint64_t n) noexcept;

private:
    ByteSpan rest_;
};

// --- values, container ids, ids ---

// Variant index, then payload; map entries in key byte order so equal values give equal bytes.
void write_value(ByteVec& out, const VeskValue& value);
// Lists and maps nest at most 512 deep ("nesting too deep" beyond). A repeated map key
// keeps its later value. Failures are DecodeError with the compact error's text; a
// container type byte of 0x80 or more is DecodeDataCorruptionError.
Result<VeskValue> read_value(Reader& reader);
// Steps over one value, failing exactly where and as `read_value` would.
Result<void> skip_value(Reader& reader);

// The elements of a list, one after another: a run of short decimal doubles is one
// item (variant 9 and the run body of decimal_run.hpp) standing for its elements.
// Variant 9 appears nowhere but among the elements of a list.
void write_items(ByteVec& out, std::span<const VeskValue> items);
// When the next item is a run, reads it (at most `max` elements) into `out` and
// returns its element count; returns 0 and reads nothing before any other item.
Result<std::uint64_t> read_run_item(Reader& reader, std::uint64_t max, VeskValueList& out);

// Variant 0 Root (name, type byte) or 1 Normal (peer, zigzag counter, type byte); the
// type byte uses the type-index numbering.
void write_container_id(ByteVec& out, const ContainerID& id);
Result<ContainerID> read_container_id(Reader& reader);

void write_id(ByteVec& out, ID id);
Result<ID> read_id(Reader& reader);

// Compact reader failures as the engine's error: DecodeError with the compact text.
VeskError to_vesk_error(const CompactError& e);

// One entry of an encoded container table; kinds use the kind-code numbering.
struct ContainerTableEntry {
    std::uint64_t peer_index = 0;
    std::int32_t counter_or_key_index = 0;
    std::uint8_t kind = 0;
    bool is_root = false;

    friend bool operator==(const ContainerTableEntry&, const ContainerTableEntry&) = default;
};

// Each entry resolved against the tables; an index out of range (a negative key index
// included) or a kind byte of 0x80 or more fails the whole sequence with
// DecodeDataCorruptionError.
Result<std::vector<ContainerID>> container_ids_from_table(std::span<const ContainerTableEntry> entries,
                                                          std::span<const PeerID> peers,
                                                          std::span<const InternalString> keys);

}  // namespace vesk::compact
