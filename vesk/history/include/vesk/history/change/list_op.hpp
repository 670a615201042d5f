#pragma once
// The content of an operation on a list, text or movable-list container. One op covers
// a run of atoms (inserted values or characters, deleted elements), each with its own
// counter; consecutive ops of one container that form one run are merged, and a run
// can be cut back into pieces.
#include <cstdint>
#include <string>
#include <variant>

#include "vesk/history/change/text_style_info.hpp"
#include "vesk/primitives/bytes.hpp"
#include "vesk/primitives/format.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

// The start of a value range whose values are not known, only their number.
inline constexpr std::uint32_t UNKNOWN_START = 0x7FFFFFFF;

// A half-open range [start, end) of the document's value table.
struct SliceRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;

    // A run of `len` values whose content is absent.
    static constexpr SliceRange unknown(std::uint32_t len) noexcept { return SliceRange{UNKNOWN_START, UNKNOWN_START + len}; }
    constexpr bool is_unknown() const noexcept { return start == UNKNOWN_START; }
    constexpr std::uint32_t atom_len() const noexcept { return end < start ? 0 : end - start; }

    friend constexpr bool operator==(const SliceRange&, const SliceRange&) = default;
};

// A run of deletions by position. Forward (signed_len > 0): deleting repeatedly at pos.
// Backward (signed_len < 0): deleting leftwards, pos being the rightmost element. A
// length of ±1 is a single deletion whose direction is open until it is merged.
struct DeleteSpan {
    std::int64_t pos = 0;
    std::int64_t signed_len = 0;

    constexpr bool is_forward() const noexcept { return signed_len > 0; }
    constexpr bool is_single() const noexcept { return signed_len == 1 || signed_len == -1; }
    // The positions the run covers, [start, end), whichever way it runs.
    constexpr std::int64_t start() const noexcept { return signed_len >= 0 ? pos : pos + signed_len + 1; }
    constexpr std::int64_t end() const noexcept { return signed_len >= 0 ? pos + signed_len : pos + 1; }
    // Inline: every recorded delete and every op length reads it.
    constexpr std::uint64_t atom_len() const noexcept {
        return signed_len < 0 ? 0 - static_cast<std::uint64_t>(signed_len) : static_cast<std::uint64_t>(signed_len);
    }
    // Where the next deletion continues the run.
    std::int64_t next_pos() const noexcept;
    // The position the run's first deletion would have after one more step back.
    std::int64_t prev_pos() const noexcept;
    // The position part of merging `other` onto this run; the caller has checked that
    // they continue each other (a mismatch is a fatal stop).
    void merge(const DeleteSpan& other);

    friend constexpr bool operator==(const DeleteSpan&, const DeleteSpan&) = default;
};

// A deletion run with the id of the deleted element with the smallest counter (the
// leftmost one: elements of one insertion run have rising counters left to right).
struct DeleteSpanWithId {
    ID id_start;
    DeleteSpan span;

    // Whether `other`, directly following this one, continues the run.
    bool can_merge(const DeleteSpanWithId& other) const noexcept;

    friend constexpr bool operator==(const DeleteSpanWithId&, const DeleteSpanWithId&) = default;
};

class ListOp {
public:
    // Values [slice.start, slice.end) of the value table inserted at pos.
    struct Insert {
        SliceRange slice;
        std::uint64_t pos = 0;
        friend bool operator==(const Insert&, const Insert&) = default;
    };
    // Text of the shared text buffer inserted at pos. unicode_start is the index of the
    // slice's first character in the whole buffer.
    struct InsertText {
        BytesSlice slice;
        std::uint32_t unicode_start = 0;
        std::uint32_t unicode_len = 0;
        std::uint32_t pos = 0;
        friend bool operator==(const InsertText& a, const InsertText& b) {
            return a.slice.same_block(b.slice) && a.slice.start() == b.slice.start() && a.slice.end() == b.slice.end() &&
                   a.unicode_start == b.unicode_start && a.unicode_len == b.unicode_len && a.pos == b.pos;
        }
    };
    struct Delete {
        DeleteSpanWithId span;
        friend bool operator==(const Delete&, const Delete&) = default;
    };
    struct Move {
        std::uint32_t from = 0;
        IdLp elem_id;
        std::uint32_t to = 0;
        friend bool operator==(const Move&, const Move&) = default;
    };
    struct Set {
        IdLp elem_id;
        VeskValue value;
        friend bool operator==(const Set& a, const Set& b) { return a.elem_id == b.elem_id && a.value == b.value; }
    };
    struct StyleStart {
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        InternalString key;
        VeskValue value;
        TextStyleInfo info;
        friend bool operator==(const StyleStart& a, const StyleStart& b) {
            return a.start == b.start && a.end == b.end && a.key == b.key && a.value == b.value && a.info == b.info;
        }
    };
    struct StyleEnd {
        friend bool operator==(const StyleEnd&, const StyleEnd&) = default;
    };

    // Alternative order = content tag (0–6).
    using Variant = std::variant<Insert, InsertText, Delete, Move, Set, StyleStart, StyleEnd>;

    ListOp(Insert v) : v_(std::move(v)) {}        // NOLINT
    ListOp(InsertText v) : v_(std::move(v)) {}    // NOLINT
    ListOp(Delete v) : v_(std::move(v)) {}        // NOLINT
    ListOp(DeleteSpanWithId v) : v_(Delete{v}) {}  // NOLINT
    ListOp(Move v) : v_(std::move(v)) {}          // NOLINT
    ListOp(Set v) : v_(std::move(v)) {}           // NOLINT
    ListOp(StyleStart v) : v_(std::move(v)) {}    // NOLINT
    ListOp(StyleEnd v) : v_(v) {}                 // NOLINT

    std::uint8_t tag() const noexcept { return static_cast<std::uint8_t>(v_.index()); }
    const Variant& variant() const noexcept { return v_; }
    Variant& variant() noexcept { return v_; }
    template <class T>
    const T* get_if() const noexcept {
        return std::get_if<T>(&v_);
    }
    template <class T>
    T* get_if() noexcept {
        return std::get_if<T>(&v_);
    }

    // Inserted values or characters, deleted elements; 1 for the other kinds. Inline:
    // a transaction reads its last op's length for every op it records.
    std::uint64_t atom_len() const noexcept {
        if (const auto* t = std::get_if<InsertText>(&v_)) return t->unicode_len;
        if (const auto* d = std::get_if<Delete>(&v_)) return d->span.span.atom_len();
        if (const auto* i = std::get_if<Insert>(&v_)) return i->slice.atom_len();
        return 1;
    }
    // Whether `other`, whose first counter directly follows this op's last (the caller
    // checks that, and that both edit one container), extends this op's run.
    bool can_merge(const ListOp& other) const noexcept;
    // Appends `other`'s run; only after can_merge answered true (else a fatal stop).
    void merge_run(const ListOp& other);
    // A text insert of `unicode_len` scalars stored at `slice` (from `unicode_start`),
    // placed at `pos`, joins this op's run when can_merge would join its op: true and
    // joined, or false and unchanged. Typing on needs no op of its own built first.
    bool extend_text_run(const BytesSlice& slice, std::uint32_t unicode_start, std::uint32_t unicode_len,
                         std::uint32_t pos);
    // A delete of `del`, directly following this op, joins its run when can_merge would
    // join its op: true and joined, or false and unchanged.
    bool extend_delete_run(const DeleteSpanWithId& del);
    // The atoms [from, to) of this op (0 ≤ from < to ≤ atom_len). The one-atom kinds
    // accept only (0, 1) and give a copy.
    ListOp slice(std::uint64_t from, std::uint64_t to) const;

    friend bool operator==(const ListOp&, const ListOp&) = default;

private:
    Variant v_;
};

// Counter + n clamped to the signed 32-bit range.
Counter counter_add_saturating(Counter c, std::int64_t n) noexcept;

std::string debug_string(const SliceRange& r);
std::string debug_string(const DeleteSpan& s);        // DeleteSpan { pos: 4, signed_len: -2 }
std::string debug_string(const DeleteSpanWithId& s);  // DeleteSpanWithId { id_start: 7@1, span: DeleteSpan { … } }
std::string debug_string(const ListOp& op);
inline std::string to_string(const SliceRange& r) { return debug_string(r); }
inline std::string to_string(const DeleteSpan& s) { return debug_string(s); }
inline std::string to_string(const DeleteSpanWithId& s) { return debug_string(s); }
inline std::string to_string(const ListOp& op) { return debug_string(op); }

}  // namespace vesk

VESK_FORMATTER(vesk::SliceRange);
VESK_FORMATTER(vesk::DeleteSpan);
VESK_FORMATTER(vesk::DeleteSpanWithId);
VESK_FORMATTER(vesk::ListOp);
