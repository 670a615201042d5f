/*
 * Holds the list edits of a change and the rules for joining and cutting them. Joining runs in two
 * steps: can_merge tests whether the other op follows directly, then merge_run grows the op in
 * place; the extend functions do both at once from raw parts. Cutting by atom offset is the
 * reverse of such a join. Backward deletes need care throughout, because their positions go down
 * while id_start stays the lowest id of the run.
 */
#include "vesk/history/change/list_op.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "ve_core/debug_string.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

constexpr const char* kUnreachable = "internal error: entered unreachable code";

std::int64_t add_saturating(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t out = 0;
    // Overflow needs operands of the same sign, so the sign of b alone tells which limit was
    // passed.
    if (__builtin_add_overflow(a, b, &out)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return out;
}

// Counter + n compared without overflow.
bool counter_is(Counter value, Counter base, std::int64_t n) noexcept {
    return static_cast<std::int64_t>(value) == static_cast<std::int64_t>(base) + n;
}

// Byte offset of Unicode position `pos` in UTF-8 text of `ulen` scalars.
std::size_t unicode_to_byte(std::string_view text, std::uint64_t ulen, std::uint64_t pos) {
    // As many bytes as scalars means pure ASCII, where position and byte offset are the same.
    if (text.size() == ulen) {
        VESK_CHECK(pos <= text.size(), "unicode index should be valid");
        return static_cast<std::size_t>(pos);
    }
    if (pos == ulen) return text.size();
    std::size_t at = 0;
    for (std::uint64_t k = 0; k < pos; ++k) {
        VESK_CHECK(at < text.size(), "unicode index should be valid");
        auto lead = static_cast<std::uint8_t>(text[at]);
        // The lead byte gives the width of each scalar. In "éa!" position 2 is byte 3: the lead
        // 0xC3 adds 2 and the letter adds 1.
        at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    // A sequence cut short at the end of the text can step past it.
    VESK_CHECK(at <= text.size(), "unicode index should be valid");
    return at;
}

}  // namespace

// A result outside the Counter range sticks at its limit instead of wrapping.
Counter counter_add_saturating(Counter c, std::int64_t n) noexcept {
    std::int64_t v = add_saturating(c, n);
    return static_cast<Counter>(std::clamp<std::int64_t>(v, std::numeric_limits<Counter>::min(),
                                                         std::numeric_limits<Counter>::max()));
}

// --- DeleteSpan ---

namespace {

// The bodies of the span joins, kept internal so that extending a run of deletes
// inlines them (exported functions are not inlined in a shared build).
std::int64_t next_pos_of(const DeleteSpan& s) noexcept {
    // A forward delete keeps its position, as later items slide down into it; a backward one moves
    // left. Position 9 with length -3 removes 9, 8 and 7, so the next is 6.
    return s.is_forward() ? s.pos : add_saturating(s.pos, s.signed_len);
}

// Grows s by other, which must come right after it. A span of one has no direction yet, so the
// pair or the longer partner sets it; s.pos never moves, because it is where the first delete took
// place.
void merge_spans(DeleteSpan& s, const DeleteSpan& other) {
    if (s.is_single() && other.is_single()) {
        if (s.pos == other.pos) {
            s.signed_len = 2;
        } else if (s.pos == add_saturating(other.pos, 1)) {
            // Deleting 4 and then 3 gives pos 4 with length -2.
            s.signed_len = -2;
        } else {
            fatal("assertion failed: deletions do not continue each other");
        }
        return;
    }
    if (s.is_single()) {
        bool ok = other.is_forward() ? other.pos == s.pos : s.pos == add_saturating(other.pos, 1);
        VESK_CHECK(ok, "assertion failed: deletions do not continue each other");
        // A single at 5 before a span at 4 of length -3 becomes pos 5 with length -4.
        s.signed_len = other.is_forward() ? add_saturating(other.signed_len, 1) : add_saturating(other.signed_len, -1);
        return;
    }
    VESK_CHECK(next_pos_of(s) == other.pos, "assertion failed: deletions do not continue each other");
    if (other.is_single()) {
        s.signed_len = add_saturating(s.signed_len, s.is_forward() ? 1 : -1);
        return;
    }
    VESK_CHECK(s.is_forward() == other.is_forward(), "assertion failed: deletions do not continue each other");
    s.signed_len = add_saturating(s.signed_len, other.signed_len);
}

// Positions and ids must both carry on. Forward, ids rise with each delete; backward, they fall
// along with the positions, so the id test is turned round and the ids of other must end just
// below those of first.
bool spans_continue(const DeleteSpanWithId& first, const DeleteSpanWithId& other) noexcept {
    if (first.id_start.peer != other.id_start.peer) return false;
    const DeleteSpan& a = first.span;
    const DeleteSpan& b = other.span;
    const Counter ca = first.id_start.counter;
    const Counter cb = other.id_start.counter;
    const auto alen = static_cast<std::int64_t>(a.atom_len());
    const auto blen = static_cast<std::int64_t>(b.atom_len());
    const bool a_right_of_b = a.pos == add_saturating(b.pos, 1);
    if (a.is_single() && b.is_single()) {
        return (b.pos == a.pos && counter_is(cb, ca, 1)) || (a_right_of_b && counter_is(ca, cb, 1));
    }
    if (a.is_single()) {
        if (b.is_forward()) return b.pos == a.pos && counter_is(cb, ca, 1);
        return a_right_of_b && counter_is(ca, cb, blen);
    }
    if (b.is_single()) {
        if (a.is_forward()) return b.pos == a.pos && counter_is(cb, ca, alen);
        return b.pos == next_pos_of(a) && counter_is(ca, cb, 1);
    }
    if (a.is_forward() != b.is_forward()) return false;
    if (a.is_forward()) return b.pos == a.pos && counter_is(cb, ca, alen);
    // Take pos 9, length -2, ids from 28, then pos 7, length -3, ids from 25. The next position is
    // 7 and 28 equals 25 + 3, so they join.
    return b.pos == next_pos_of(a) && counter_is(ca, cb, blen);
}

}  // namespace

std::int64_t DeleteSpan::next_pos() const noexcept { return next_pos_of(*this); }

// Where a single delete must lie to come just before this span, matching the test in merge_spans.
std::int64_t DeleteSpan::prev_pos() const noexcept { return is_forward() ? pos : add_saturating(pos, 1); }

void DeleteSpan::merge(const DeleteSpan& other) { merge_spans(*this, other); }

bool DeleteSpanWithId::can_merge(const DeleteSpanWithId& other) const noexcept { return spans_continue(*this, other); }

// --- ListOp ---

namespace {

// Whether text stored at `slice` from scalar `unicode_start`, placed at `pos`, carries
// on the insert `a`: next in the document, in the text store and within the length limit.
bool text_run_continues(const ListOp::InsertText& a, const BytesSlice& slice, std::uint32_t unicode_start,
                        std::uint32_t unicode_len, std::uint32_t pos) noexcept {
    // Summing in 64 bits keeps large 32-bit values from wrapping round and passing the tests.
    return std::uint64_t{a.unicode_len} + unicode_len < (std::uint64_t{1} << 31) &&
           std::uint64_t{pos} == std::uint64_t{a.pos} + a.unicode_len && a.slice.can_join(slice) &&
           std::uint64_t{unicode_start} == std::uint64_t{a.unicode_start} + a.unicode_len;
}

}  // namespace

// Returns false with the op untouched if the text does not follow. Growth is at the end only, so
// pos and unicode_start stay valid.
bool ListOp::extend_text_run(const BytesSlice& slice, std::uint32_t unicode_start, std::uint32_t unicode_len,
                             std::uint32_t pos) {
    auto* a = std::get_if<InsertText>(&v_);
    if (a == nullptr || !text_run_continues(*a, slice, unicode_start, unicode_len, pos)) return false;
    a->slice.join(slice);
    a->unicode_len += unicode_len;
    return true;
}

bool ListOp::extend_delete_run(const DeleteSpanWithId& del) {
    auto* a = std::get_if<Delete>(&v_);
    if (a == nullptr) return false;
    // A merged run never reaches 2^31 atoms, as in can_merge.
    if (a->span.span.atom_len() + del.span.atom_len() >= (std::uint64_t{1} << 31)) return false;
    if (!spans_continue(a->span, del)) return false;
    // A backward run adds lower ids, so id_start has to drop to stay the lowest.
    a->span.id_start.counter = std::min(a->span.id_start.counter, del.id_start.counter);
    merge_spans(a->span.span, del.span);
    return true;
}

bool ListOp::can_merge(const ListOp& other) const noexcept {
    if (v_.index() != other.v_.index()) return false;
    // A merged run never reaches 2^31 atoms (the limit every op length keeps).
    if (atom_len() + other.atom_len() >= (std::uint64_t{1} << 31)) return false;
    if (const auto* a = std::get_if<Insert>(&v_)) {
        const auto& b = std::get<Insert>(other.v_);
        if (b.pos != a->pos + a->slice.atom_len()) return false;
        // Unknown slices have no stored range to compare, so they join only each other, and just
        // their lengths count.
        if (a->slice.is_unknown() || b.slice.is_unknown()) return a->slice.is_unknown() && b.slice.is_unknown();
        // Known values must also be neighbours in the store: 10..13 goes on with 13..15.
        return a->slice.end == b.slice.start;
    }
    if (const auto* a = std::get_if<InsertText>(&v_)) {
        const auto& b = std::get<InsertText>(other.v_);
        return text_run_continues(*a, b.slice, b.unicode_start, b.unicode_len, b.pos);
    }
    if (const auto* a = std::get_if<Delete>(&v_)) return a->span.can_merge(std::get<Delete>(other.v_).span);
    // The remaining kinds never merge.
    return false;
}

// Expects can_merge to have returned true: for inserts the new bounds are taken over without
// another test.
void ListOp::merge_run(const ListOp& other) {
    VESK_CHECK(v_.index() == other.v_.index(), kUnreachable);
    if (auto* a = std::get_if<Insert>(&v_)) {
        const auto& b = std::get<Insert>(other.v_);
        if (a->slice.is_unknown()) {
            a->slice.end += b.slice.atom_len();
        } else {
            a->slice.end = b.slice.end;
        }
        return;
    }
    if (auto* a = std::get_if<InsertText>(&v_)) {
        const auto& b = std::get<InsertText>(other.v_);
        a->slice.join(b.slice);
        a->unicode_len += b.unicode_len;
        return;
    }
    if (auto* a = std::get_if<Delete>(&v_)) {
        const auto& b = std::get<Delete>(other.v_);
        a->span.id_start.counter = std::min(a->span.id_start.counter, b.span.id_start.counter);
        a->span.span.merge(b.span.span);
        return;
    }
    fatal(kUnreachable);
}

ListOp ListOp::slice(std::uint64_t from, std::uint64_t to) const {
    // The case numbers are the places of the alternatives in the variant, so a reorder there must
    // be followed here.
    switch (v_.index()) {
        case 0: {
            const auto& a = std::get<Insert>(v_);
            VESK_CHECK(from < to && to <= a.slice.atom_len(), "assertion failed: from < to && to <= self.atom_len()");
            // Cutting 1 to 3 from 10..15 at pos 4 gives 11..13 at pos 5; an unknown slice keeps
            // only a length.
            SliceRange r = a.slice.is_unknown()
                               ? SliceRange::unknown(static_cast<std::uint32_t>(to - from))
                               : SliceRange{a.slice.start + static_cast<std::uint32_t>(from),
                                            a.slice.start + static_cast<std::uint32_t>(to)};
            return Insert{r, a.pos + from};
        }
        case 1: {
            const auto& a = std::get<InsertText>(v_);
            VESK_CHECK(from < to && to <= a.unicode_len, "unicode index should be valid");
            std::string_view text = a.slice.text();
            // The stored text is cut in bytes, while unicode_start, unicode_len and pos count
            // scalars.
            std::size_t bf = unicode_to_byte(text, a.unicode_len, from);
            std::size_t bt = unicode_to_byte(text, a.unicode_len, to);
            return InsertText{a.slice.slice(bf, bt), a.unicode_start + static_cast<std::uint32_t>(from),
                              static_cast<std::uint32_t>(to - from), a.pos + static_cast<std::uint32_t>(from)};
        }
        case 2: {
            const auto& a = std::get<Delete>(v_).span;
            const std::uint64_t len = a.span.atom_len();
            VESK_CHECK(from < to && to <= len, "assertion failed: from < to && to <= self.atom_len()");
            const auto f = static_cast<std::int64_t>(from);
            const auto t = static_cast<std::int64_t>(to);
            // Each forward delete hits the same position, so only the id moves up.
            if (a.span.signed_len >= 1) {
                return DeleteSpanWithId{ID{a.id_start.peer, counter_add_saturating(a.id_start.counter, f)},
                                        DeleteSpan{a.span.pos, t - f}};
            }
            // A backward run starts at its highest id and ends at id_start. With pos 9, length -5
            // and ids 20 to 24, slice(1, 3) removes 8 and 7 with ids 23 and 22, giving pos 8,
            // length -2 and id_start 22.
            return DeleteSpanWithId{
                ID{a.id_start.peer, counter_add_saturating(a.id_start.counter, static_cast<std::int64_t>(len) - t)},
                DeleteSpan{add_saturating(a.span.pos, -f), f - t}};
        }
        default:
            // These kinds are cut as a single atom, so only the whole op can be taken.
            VESK_CHECK(from == 0 && to == 1, "assertion failed: from == 0 && to == 1");
            return *this;
    }
}

// --- Debug forms ---

std::string debug_string(const SliceRange& r) {
    if (r.is_unknown()) return fmt::format("Unknown({})", r.atom_len());
    return fmt::format("{}..{}", r.start, r.end);
}

std::string debug_string(const DeleteSpan& s) {
    return fmt::format("DeleteSpan {{ pos: {}, signed_len: {} }}", s.pos, s.signed_len);
}

std::string debug_string(const DeleteSpanWithId& s) {
    return fmt::format("DeleteSpanWithId {{ id_start: {}, span: {} }}", debug_string(s.id_start), debug_string(s.span));
}

std::string debug_string(const ListOp& op) {
    // The last branch catches whatever is not named before it, so a new alternative needs its own
    // branch to avoid printing as StyleEnd.
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, ListOp::Insert>) {
                return fmt::format("Insert {{ slice: {}, pos: {} }}", debug_string(v.slice), v.pos);
            } else if constexpr (std::is_same_v<T, ListOp::InsertText>) {
                return fmt::format("InsertText {{ slice: {}, unicode_start: {}, unicode_len: {}, pos: {} }}",
                                   ve_core::debug_quote(v.slice.text()), v.unicode_start, v.unicode_len, v.pos);
            } else if constexpr (std::is_same_v<T, ListOp::Delete>) {
                return fmt::format("Delete({})", debug_string(v.span));
            } else if constexpr (std::is_same_v<T, ListOp::Move>) {
                return fmt::format("Move {{ from: {}, elem_id: {}, to: {} }}", v.from, debug_string(v.elem_id), v.to);
            } else if constexpr (std::is_same_v<T, ListOp::Set>) {
                return fmt::format("Set {{ elem_id: {}, value: {} }}", debug_string(v.elem_id), debug_string(v.value));
            } else if constexpr (std::is_same_v<T, ListOp::StyleStart>) {
                return fmt::format("StyleStart {{ start: {}, end: {}, key: {}, value: {}, info: {} }}", v.start, v.end,
                                   debug_string(v.key), debug_string(v.value), debug_string(v.info));
            } else {
                return "StyleEnd";
            }
        },
        op.variant());
}

}  // namespace vesk
