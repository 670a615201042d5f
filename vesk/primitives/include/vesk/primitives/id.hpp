#pragma once
// Operation identity: the peer that made an operation and that peer's running
// counter, Lamport-stamped forms, movable-tree node ids, the compact forms dense
// structures keep, and runs (spans) of consecutive operations of one peer.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "ve_core/expected.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/format.hpp"
#include "vesk/primitives/hash.hpp"

namespace vesk {

using PeerID = std::uint64_t;
using Counter = std::int32_t;
using Lamport = std::uint32_t;

// Reserved: a document refuses it as its own peer id.
inline constexpr PeerID kPeerIdMax = ~PeerID{0};

// One operation. Ordered by peer (unsigned), then counter (signed).
struct ID {
    PeerID peer = 0;
    Counter counter = 0;

    friend constexpr bool operator==(const ID&, const ID&) = default;
    friend constexpr std::strong_ordering operator<=>(const ID&, const ID&) = default;

    // Same peer, counter + n with 32-bit wrap-around.
    ID inc(std::int32_t n) const noexcept;
};

// One operation named by its Lamport timestamp. Ordered by lamport, then peer.
struct IdLp {
    PeerID peer = 0;
    Lamport lamport = 0;

    friend constexpr bool operator==(const IdLp&, const IdLp&) = default;
    friend constexpr std::strong_ordering operator<=>(const IdLp& a, const IdLp& b) {
        if (auto c = a.lamport <=> b.lamport; c != 0) return c;
        return a.peer <=> b.peer;
    }
};

// One operation with both its counter and its Lamport timestamp.
struct IdFull {
    PeerID peer = 0;
    Lamport lamport = 0;
    Counter counter = 0;

    friend constexpr bool operator==(const IdFull&, const IdFull&) = default;
    friend constexpr std::strong_ordering operator<=>(const IdFull&, const IdFull&) = default;

    ID id() const noexcept { return ID{peer, counter}; }
    IdLp idlp() const noexcept { return IdLp{peer, lamport}; }
    // Advances counter and lamport together by n atoms (wrap-around arithmetic).
    IdFull inc(std::int32_t n) const noexcept;
};

// A movable-tree node, named by the operation that created it.
struct TreeID {
    PeerID peer = 0;
    Counter counter = 0;

    friend constexpr bool operator==(const TreeID&, const TreeID&) = default;
    friend constexpr std::strong_ordering operator<=>(const TreeID&, const TreeID&) = default;

    ID id() const noexcept { return ID{peer, counter}; }
};

// An ID in stored form: the counter kept as counter XOR 0x7FFFFFFF, so the stored word
// is never zero and an absent value needs no tag. Counter 2147483647 cannot be held.
class CompactId {
public:
    // Fails, handing the id back, when its counter cannot be stored.
    static ve_core::expected<CompactId, ID> try_from_id(ID id) noexcept;

    PeerID peer() const noexcept { return peer_; }
    Counter counter() const noexcept { return static_cast<Counter>(stored_ ^ 0x7FFFFFFFu); }
    ID to_id() const noexcept { return ID{peer_, counter()}; }
    std::uint32_t stored_word() const noexcept { return stored_; }

    // Same peer, counter + n (32-bit wrap-around); a result of 2147483647 is a fatal stop.
    CompactId inc(std::int32_t n) const;

    friend constexpr bool operator==(const CompactId&, const CompactId&) = default;
    friend std::strong_ordering operator<=>(const CompactId& a, const CompactId& b) {
        return a.to_id() <=> b.to_id();
    }

private:
    CompactId(PeerID peer, std::uint32_t stored) noexcept : peer_(peer), stored_(stored) {}
    PeerID peer_;
    std::uint32_t stored_;
};

// An IdLp in stored form: the lamport kept complemented (never zero). Lamport
// 4294967295 cannot be held; making one with it is a fatal stop.
class CompactIdLp {
public:
    CompactIdLp(PeerID peer, Lamport lamport);
    explicit CompactIdLp(IdLp id) : CompactIdLp(id.peer, id.lamport) {}

    PeerID peer() const noexcept { return peer_; }
    Lamport lamport() const noexcept { return stored_ ^ 0xFFFFFFFFu; }
    IdLp to_idlp() const noexcept { return IdLp{peer_, lamport()}; }
    std::uint32_t stored_word() const noexcept { return stored_; }

    friend constexpr bool operator==(const CompactIdLp&, const CompactIdLp&) = default;
    friend std::strong_ordering operator<=>(const CompactIdLp& a, const CompactIdLp& b) {
        return a.to_idlp() <=> b.to_idlp();
    }

private:
    PeerID peer_;
    std::uint32_t stored_;
};

// A half-open run of counters. Forward when start < end (start … end−1); backward when
// start > end (start, start−1, … end+1). A run of length 1 has no fixed direction.
struct CounterRange {
    Counter start = 0;
    Counter end = 0;

    friend constexpr bool operator==(const CounterRange&, const CounterRange&) = default;
    friend constexpr std::strong_ordering operator<=>(const CounterRange&, const CounterRange&) = default;

    bool is_forward() const noexcept { return start < end; }
    // |end − start|
    std::uint32_t content_len() const noexcept;
    Counter min() const noexcept { return start < end ? start : end; }
    Counter max() const noexcept { return start < end ? end : start; }
};

// A run of consecutive operations of one peer.
struct IdSpan {
    PeerID peer = 0;
    CounterRange counter;

    friend constexpr bool operator==(const IdSpan&, const IdSpan&) = default;
    friend constexpr std::strong_ordering operator<=>(const IdSpan&, const IdSpan&) = default;

    std::uint32_t atom_len() const noexcept { return counter.content_len(); }
};

// --- byte form: 8-byte big-endian peer, 4-byte big-endian counter ---

inline constexpr std::size_t kIdByteLen = 12;

// Exactly 12 bytes; any other length is a fatal stop. Readers of stored or peer bytes
// check the length themselves first and report a decode error.
ID id_from_bytes(ByteSpan bytes);
ID id_from_be_bytes(const std::array<std::uint8_t, kIdByteLen>& bytes) noexcept;
std::array<std::uint8_t, kIdByteLen> id_to_be_bytes(ID id) noexcept;
void write_id_bytes(ByteVec& out, ID id);

// --- spans and ranges ---

// The sub-range [from, to) counted in the range's own direction.
CounterRange counter_range_slice(const CounterRange& range, std::size_t from, std::size_t to);
// Moves start to c without passing end.
void counter_range_set_start(CounterRange& range, Counter c) noexcept;
// Where a overlaps b: offsets into b from b's lower bound.
std::optional<std::pair<std::uint64_t, std::uint64_t>> id_span_slice_range_within(const IdSpan& a,
                                                                                 const IdSpan& b) noexcept;
// Whether b continues a.
bool id_span_is_mergeable(const IdSpan& a, const IdSpan& b) noexcept;
// Extends a by b; only for mergeable spans.
void id_span_merge(IdSpan& a, const IdSpan& b) noexcept;

// --- text and Debug forms ---

std::string to_string(const ID& id);          // 7@12
std::string to_string(const IdLp& id);        // L40@12
std::string to_string(const TreeID& id);      // 7@12
std::string to_string(const CounterRange& r); // 3~9
std::string to_string(const IdFull& id);      // the Debug form (no text form of its own)
std::string to_string(const CompactId& id);   // the Debug form
std::string to_string(const IdSpan& span);    // 3~9@12
std::string debug_string(const ID& id);       // the same as the text form
std::string debug_string(const IdLp& id);     // the same as the text form
std::string debug_string(const TreeID& id);   // TreeID { peer: 12, counter: 7 }
std::string debug_string(const IdFull& id);   // IdFull { peer: 12, lamport: 40, counter: 7 }
std::string debug_string(const CompactId& id);  // CompactId { peer: 3, counter: 5 }
std::string debug_string(const CounterRange& r);
std::string debug_string(const IdSpan& span);

}  // namespace vesk

VESK_FORMATTER(vesk::ID);
VESK_FORMATTER(vesk::IdLp);
VESK_FORMATTER(vesk::IdFull);
VESK_FORMATTER(vesk::TreeID);
VESK_FORMATTER(vesk::CompactId);
VESK_FORMATTER(vesk::CounterRange);
VESK_FORMATTER(vesk::IdSpan);

template <>
struct std::hash<vesk::ID> {
    std::size_t operator()(const vesk::ID& id) const noexcept {
        return vesk::hash_mix(id.peer, static_cast<std::uint32_t>(id.counter));
    }
};
template <>
struct std::hash<vesk::IdLp> {
    std::size_t operator()(const vesk::IdLp& id) const noexcept { return vesk::hash_mix(id.peer, id.lamport); }
};
template <>
struct std::hash<vesk::IdFull> {
    std::size_t operator()(const vesk::IdFull& id) const noexcept {
        return vesk::hash_mix(id.peer, (std::uint64_t{id.lamport} << 32) | static_cast<std::uint32_t>(id.counter));
    }
};
template <>
struct std::hash<vesk::TreeID> {
    std::size_t operator()(const vesk::TreeID& id) const noexcept {
        return vesk::hash_mix(id.peer, static_cast<std::uint32_t>(id.counter));
    }
};
template <>
struct std::hash<vesk::CompactId> {
    std::size_t operator()(const vesk::CompactId& id) const noexcept {
        return vesk::hash_mix(id.peer(), id.stored_word());
    }
};
template <>
struct std::hash<vesk::CompactIdLp> {
    std::size_t operator()(const vesk::CompactIdLp& id) const noexcept {
        return vesk::hash_mix(id.peer(), id.stored_word());
    }
};
template <>
struct std::hash<vesk::IdSpan> {
    std::size_t operator()(const vesk::IdSpan& s) const noexcept {
        return vesk::hash_mix(s.peer, (std::uint64_t{static_cast<std::uint32_t>(s.counter.start)} << 32) |
                                          static_cast<std::uint32_t>(s.counter.end));
    }
};
