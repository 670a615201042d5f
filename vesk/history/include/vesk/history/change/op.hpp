#pragma once
// One edit of one container (CrdtOp) and what it does (OpContent). An op covers
// atom_len consecutive counters of its change's peer: the atom at offset k has counter
// `counter + k`.
//
// Content tags (one byte where they are written):
//   0 Insert, 1 InsertText, 2 Delete, 3 Move, 4 Set, 5 StyleStart, 6 StyleEnd (ListOp),
//   7 MapKeySet, 8 TreeNodeOp, 9 FutureContent (variant 0 CounterAdd, 1 UnknownContent).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "vesk/history/change/list_op.hpp"
#include "vesk/history/change/tree_op.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/format.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"
#include "vesk/primitives/rc.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

class DocArena;
struct CrdtChange;

// A map write; an absent value removes the key.
struct MapKeySet {
    InternalString key;
    std::optional<VeskValue> value;
    friend bool operator==(const MapKeySet& a, const MapKeySet& b) {
        return a.key == b.key && a.value.has_value() == b.value.has_value() && (!a.value || *a.value == *b.value);
    }
};

// A movable-tree operation, held by value.
struct TreeNodeOp {
    PackedTreeOp op;
    friend bool operator==(const TreeNodeOp&, const TreeNodeOp&) = default;
};
static_assert(sizeof(TreeNodeOp) <= sizeof(ListOp), "a tree op must not make every op's content larger");

// A value this version cannot interpret, kept as read: the value kind number and its
// bytes, so that it can be written back unchanged.
// A value whose bytes name entries of its block's key table (a whole value holding
// maps, a mark start), held with those names read: another block has tables of its
// own, so these are written again from the names rather than copied.
struct KeyedOpValue {
    VeskValue value;
    // A mark start's info byte, length and key; none for a whole value.
    std::optional<std::uint8_t> mark_info;
    std::uint64_t mark_len = 0;
    InternalString mark_key;
    friend bool operator==(const KeyedOpValue&, const KeyedOpValue&) = default;
};

struct OpaqueOpValue {
    std::uint8_t kind = 0;
    ByteVec bytes;  // as read; what a block writes when `keyed` is empty
    std::optional<KeyedOpValue> keyed;
    friend bool operator==(const OpaqueOpValue& a, const OpaqueOpValue& b) {
        if (a.kind != b.kind) return false;
        // The same op read from two blocks holds different key indexes.
        if (a.keyed.has_value() || b.keyed.has_value()) return a.keyed == b.keyed;
        return a.bytes == b.bytes;
    }
};

struct CounterAdd {
    double value = 0.0;
    friend bool operator==(const CounterAdd&, const CounterAdd&) = default;
};

// An op of a container kind this version does not know.
struct UnknownContent {
    std::int32_t prop = 0;
    Rc<OpaqueOpValue> value;
    friend bool operator==(const UnknownContent& a, const UnknownContent& b) {
        return a.prop == b.prop && (Rc<OpaqueOpValue>::ptr_eq(a.value, b.value) || (a.value && b.value && *a.value == *b.value));
    }
};

// Contents added after the first format: variant 0 CounterAdd, 1 UnknownContent.
struct FutureContent {
    std::variant<CounterAdd, UnknownContent> v;
    std::uint32_t variant_code() const noexcept { return static_cast<std::uint32_t>(v.index()); }
    friend bool operator==(const FutureContent&, const FutureContent&) = default;
};

class OpContent {
public:
    using Variant = std::variant<ListOp, MapKeySet, TreeNodeOp, FutureContent>;

    OpContent(ListOp v) : v_(std::move(v)) {}                // NOLINT
    OpContent(ListOp::Insert v) : v_(ListOp(std::move(v))) {}        // NOLINT
    OpContent(ListOp::InsertText v) : v_(ListOp(std::move(v))) {}    // NOLINT
    OpContent(ListOp::Delete v) : v_(ListOp(std::move(v))) {}        // NOLINT
    OpContent(DeleteSpanWithId v) : v_(ListOp(v)) {}                 // NOLINT
    OpContent(ListOp::Move v) : v_(ListOp(std::move(v))) {}          // NOLINT
    OpContent(ListOp::Set v) : v_(ListOp(std::move(v))) {}           // NOLINT
    OpContent(ListOp::StyleStart v) : v_(ListOp(std::move(v))) {}    // NOLINT
    OpContent(ListOp::StyleEnd v) : v_(ListOp(v)) {}                 // NOLINT
    OpContent(MapKeySet v) : v_(std::move(v)) {}             // NOLINT
    OpContent(TreeNodeOp v) : v_(std::move(v)) {}            // NOLINT
    OpContent(FutureContent v) : v_(std::move(v)) {}         // NOLINT
    OpContent(CounterAdd v) : v_(FutureContent{v}) {}        // NOLINT
    OpContent(UnknownContent v) : v_(FutureContent{std::move(v)}) {}  // NOLINT

    // 0–9 as in the table above.
    std::uint8_t tag() const noexcept;
    bool is_list() const noexcept { return v_.index() == 0; }
    const ListOp* as_list() const noexcept { return std::get_if<ListOp>(&v_); }
    ListOp* as_list() noexcept { return std::get_if<ListOp>(&v_); }
    const MapKeySet* as_map() const noexcept { return std::get_if<MapKeySet>(&v_); }
    const TreeNodeOp* as_tree() const noexcept { return std::get_if<TreeNodeOp>(&v_); }
    const FutureContent* as_future() const noexcept { return std::get_if<FutureContent>(&v_); }
    const Variant& variant() const noexcept { return v_; }

    // Inserted values or characters, deleted elements; 1 for every other kind.
    std::uint64_t atom_len() const noexcept {
        if (const auto* l = as_list()) return l->atom_len();
        return 1;
    }
    // The atoms [from, to). List kinds are cut by ListOp::slice; the others are atomic:
    // only (0, 1) is allowed ("assertion failed: from == 0 && to == 1") and gives a copy.
    OpContent slice(std::uint64_t from, std::uint64_t to) const;

    friend bool operator==(const OpContent&, const OpContent&) = default;

private:
    Variant v_;
};

// Whether list content b, directly following a in one container, extends a's run.
// False for any content that is not a list kind, and for different kinds.
bool list_op_mergeable(const OpContent& a, const OpContent& b) noexcept;

struct CrdtOp {
    Counter counter = 0;
    ContainerIdx container;
    OpContent content;

    CrdtOp(Counter c, ContainerIdx idx, OpContent content_) : counter(c), container(idx), content(std::move(content_)) {}

    // The content's atom length; 2^31 or more is a fatal stop (no builder makes one).
    std::uint32_t atom_len() const {
        const std::uint64_t len = content.atom_len();
        if (len >= (std::uint64_t{1} << 31)) [[unlikely]] atom_len_overflow();
        return static_cast<std::uint32_t>(len);
    }
    // One past the counter of the last atom (64-bit: never wraps).
    std::int64_t ctr_end() const { return static_cast<std::int64_t>(counter) + atom_len(); }
    // The atoms [from, to): "assertion failed: from < to", "assertion failed: to <= self.atom_len()".
    CrdtOp slice(std::uint64_t from, std::uint64_t to) const;

    friend bool operator==(const CrdtOp&, const CrdtOp&) = default;

private:
    [[noreturn]] static void atom_len_overflow();
};

// The content of a local op as a transaction receives it, before the arena stores it:
// the inserted values themselves in place of a range, text as text. Every other kind
// is already in its stored form.
struct RawListInsert {
    VeskValueList values;
    std::uint64_t pos = 0;
};
struct RawTextInsert {
    std::string text;
    std::uint32_t pos = 0;
};
struct RawOpContent {
    std::variant<RawListInsert, RawTextInsert, OpContent> v;

    RawOpContent(RawListInsert x) : v(std::move(x)) {}  // NOLINT
    RawOpContent(RawTextInsert x) : v(std::move(x)) {}  // NOLINT
    RawOpContent(OpContent x) : v(std::move(x)) {}      // NOLINT

    // Values, Unicode scalars of the text, or the stored content's atom length.
    std::uint64_t atom_len() const noexcept;
};

// An op as the history cache and the diff calculators receive it: with its change's
// peer and timestamp, its first atom's Lamport, and the atoms [start, end) to use.
// The op is borrowed from its change (which must outlive this) or owned when cut.
class ContextOp {
public:
    // The whole op, borrowed from the change that holds it.
    static ContextOp from_change(const CrdtOp& op, const CrdtChange& change);
    // Borrows *borrowed, which must outlive this.
    ContextOp(const CrdtOp* borrowed, PeerID op_peer, std::int64_t op_timestamp, Lamport op_lamport,
              std::uint64_t from, std::uint64_t to)
        : held_(borrowed), peer(op_peer), timestamp(op_timestamp), start(from), end(to), lamport(op_lamport) {}
    ContextOp(CrdtOp owned, PeerID op_peer, std::int64_t op_timestamp, Lamport op_lamport, std::uint64_t from,
              std::uint64_t to)
        : held_(std::move(owned)), peer(op_peer), timestamp(op_timestamp), start(from), end(to), lamport(op_lamport) {}

    // The op as held (all of its atoms).
    const CrdtOp& raw_op() const noexcept {
        const auto* p = std::get_if<const CrdtOp*>(&held_);
        return p != nullptr ? **p : std::get<CrdtOp>(held_);
    }

    // The op itself (borrowed, a reference into this ContextOp or its change) when
    // [start, end) covers it whole, otherwise the op cut to [start, end).
    class OpRef {
    public:
        const CrdtOp& operator*() const noexcept { return owned_ ? *owned_ : *ref_; }
        const CrdtOp* operator->() const noexcept { return &**this; }
        bool is_borrowed() const noexcept { return !owned_.has_value(); }

    private:
        friend class ContextOp;
        const CrdtOp* ref_ = nullptr;
        std::optional<CrdtOp> owned_;
    };
    OpRef op() const;

private:
    std::variant<const CrdtOp*, CrdtOp> held_;

public:
    PeerID peer = 0;
    std::int64_t timestamp = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    Lamport lamport = 0;
};

// Storage estimate of an op content, used to size change blocks: an Insert counts 4
// bytes per value in a list or movable list and 1 in a text (any other container kind
// is a fatal stop); InsertText its byte length; Delete 8, Move 8, Set 7, StyleStart 10,
// StyleEnd 1, MapKeySet 3, TreeNodeOp 8, CounterAdd 4, UnknownContent 6.
std::size_t list_op_storage_size(const OpContent& content, ContainerType kind);

// Calls back with the id of each container the op creates: container values among an
// Insert's stored values (read from the arena's value table), the value of a Set or
// MapKeySet when it is a container, and a tree op's node map (Normal {peer, counter,
// Map} of its target). Nothing for other kinds. An Insert range outside the value
// table is a fatal stop (ops are stored only with ranges the arena handed out).
void for_each_created_container(const OpContent& content, const DocArena& arena,
                                const std::function<void(const ContainerID&)>& callback);

std::string debug_string(const OpContent& c);
std::string debug_string(const CrdtOp& op);
inline std::string to_string(const OpContent& c) { return debug_string(c); }
inline std::string to_string(const CrdtOp& op) { return debug_string(op); }

}  // namespace vesk

VESK_FORMATTER(vesk::OpContent);
VESK_FORMATTER(vesk::CrdtOp);
