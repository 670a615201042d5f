/*
 * Builds and consumes a list change written as a run of retains, deletes and inserts. The push
 * side keeps the run compact: neighbours of the same kind are merged where possible, and an insert
 * is placed ahead of a delete it directly follows. The cursor takes over such a run and hands it
 * out in pieces no longer than the caller asks for, splitting the front item when needed. Both
 * sides measure items by atom_len, and the rest compares items or prints them.
 */
#include "vesk/containers/list_raw_delta.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

namespace {

// Serves both as "no limit" in next_piece and as the length of the retain an exhausted cursor
// returns.
constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();

// Null for a single value and for an unknown range, so neither is ever merged by continues.
const SliceRange* table_range(const ListRawInsert& ins) {
    const auto* r = std::get_if<SliceRange>(&ins.slice.values);
    return r != nullptr && !r->is_unknown() ? r : nullptr;
}

// The new insert continues the last one in the value table and in ids.
bool continues(const ListRawInsert& last, const ListRawInsert& next) {
    // With last at 3..5, counter 10 and lamport 20, next must start at 5 with counter 12, lamport
    // 22 and the same peer. The counter sum is done in 64 bits so that it cannot overflow the
    // signed 32-bit range.
    const SliceRange* a = table_range(last);
    const SliceRange* b = table_range(next);
    if (a == nullptr || b == nullptr) return false;
    const IdFull& x = last.slice.id;
    const IdFull& y = next.slice.id;
    const std::uint64_t n = a->atom_len();
    return x.peer == y.peer && b->start == a->end &&
           static_cast<std::int64_t>(x.counter) + static_cast<std::int64_t>(n) == y.counter &&
           static_cast<std::uint64_t>(x.lamport) + n == y.lamport;
}

}  // namespace

// A single value counts as one atom; a range counts its own length.
std::uint64_t SliceWithId::atom_len() const noexcept {
    if (const auto* r = std::get_if<SliceRange>(&values)) return r->atom_len();
    return 1;
}

std::uint64_t atom_len(const ListRawItem& item) noexcept {
    if (const auto* r = std::get_if<ListRawRetain>(&item)) return r->n;
    if (const auto* d = std::get_if<ListRawDeleteItem>(&item)) return d->n;
    return std::get<ListRawInsert>(item).slice.atom_len();
}

// Retains and deletes are equal when their lengths are, which the final line covers for both.
// Inserts must also agree in id, elem_id and in whether they hold a range or a value.
bool same_item(const ListRawItem& a, const ListRawItem& b) {
    if (a.index() != b.index()) return false;
    if (const auto* x = std::get_if<ListRawInsert>(&a)) {
        const auto& y = std::get<ListRawInsert>(b);
        if (x->slice.id != y.slice.id || x->slice.elem_id != y.slice.elem_id) return false;
        if (x->slice.values.index() != y.slice.values.index()) return false;
        if (const auto* r = std::get_if<SliceRange>(&x->slice.values)) return *r == std::get<SliceRange>(y.slice.values);
        return vesk_value_eq(std::get<VeskValue>(x->slice.values), std::get<VeskValue>(y.slice.values));
    }
    return atom_len(a) == atom_len(b);
}

// A merge moves only the end of the stored range: its id names the first atom and so stays right
// for the longer run.
void ListRawDelta::push_insert_item(ListRawInsert ins) {
    if (!items_.empty()) {
        if (auto* last = std::get_if<ListRawInsert>(&items_.back()); last != nullptr && continues(*last, ins)) {
            std::get<SliceRange>(last->slice.values).end = std::get<SliceRange>(ins.slice.values).end;
            return;
        }
    }
    items_.emplace_back(std::move(ins));
}

void ListRawDelta::push(ListRawItem item) {
    if (auto* r = std::get_if<ListRawRetain>(&item)) {
        // Zero lengths are dropped here, so an empty retain or delete never separates two items
        // that could merge.
        if (r->n == 0) return;
        if (!items_.empty()) {
            if (auto* last = std::get_if<ListRawRetain>(&items_.back())) {
                last->n += r->n;
                return;
            }
        }
        items_.emplace_back(*r);
        return;
    }
    if (auto* d = std::get_if<ListRawDeleteItem>(&item)) {
        if (d->n == 0) return;
        if (!items_.empty()) {
            if (auto* last = std::get_if<ListRawDeleteItem>(&items_.back())) {
                last->n += d->n;
                return;
            }
        }
        items_.emplace_back(*d);
        return;
    }
    ListRawInsert ins = std::move(std::get<ListRawInsert>(item));
    // Taking the delete off first exposes the item before it, so the insert can still merge there:
    // insert 3..5, delete 2, then a continuing insert 5..6 becomes insert 3..6, delete 2.
    if (!items_.empty() && std::holds_alternative<ListRawDeleteItem>(items_.back())) {
        // Insert first, delete second, whatever order they came in.
        ListRawItem trailing = std::move(items_.back());
        items_.pop_back();
        push_insert_item(std::move(ins));
        items_.push_back(std::move(trailing));
        return;
    }
    push_insert_item(std::move(ins));
}

// Stored back to front, so that taking the next item is a cheap pop from the end.
ListRawCursor::ListRawCursor(std::vector<ListRawItem> items) : reversed_(std::move(items)) {
    std::reverse(reversed_.begin(), reversed_.end());
}

ListRawItem ListRawCursor::next_piece(std::optional<std::uint64_t> limit) {
    const std::uint64_t n = limit.value_or(kAll);
    // Past the end the change leaves everything as it is, so callers get an endless retain,
    // whatever limit they passed.
    if (reversed_.empty()) return ListRawRetain{kAll};
    ListRawItem& last = reversed_.back();
    const std::uint64_t len = atom_len(last);
    if (n >= len) {
        ListRawItem out = std::move(last);
        reversed_.pop_back();
        return out;
    }
    if (auto* r = std::get_if<ListRawRetain>(&last)) {
        r->n = len - n;
        return ListRawRetain{n};
    }
    if (auto* d = std::get_if<ListRawDeleteItem>(&last)) {
        d->n = len - n;
        return ListRawDeleteItem{n};
    }
    SliceWithId& s = std::get<ListRawInsert>(last).slice;
    auto* range = std::get_if<SliceRange>(&s.values);
    // A single value has length 1 and cannot be split; only a limit of 0 brings one here.
    if (range == nullptr) fatal("not implemented");
    const std::uint32_t cut = static_cast<std::uint32_t>(n);  // n < len ≤ 2^32
    SliceWithId piece{SliceRange{}, s.id, std::nullopt};
    // Unknown ranges carry only a length, so both parts start again at UNKNOWN_START: length 5 cut
    // at 2 leaves lengths 2 and 3.
    if (range->is_unknown()) {
        piece.values = SliceRange{UNKNOWN_START, UNKNOWN_START + cut};
        range->end = UNKNOWN_START + static_cast<std::uint32_t>(len - n);
    } else {
        piece.values = SliceRange{range->start, range->start + cut};
        range->start += cut;
    }
    // Must follow the copy of s.id into the piece, which keeps the old id. Range 3..8 at counter
    // 10, cut at 2, gives 3..5 at counter 10 and leaves 5..8 at counter 12.
    s.id = s.id.inc(static_cast<std::int32_t>(cut));
    return ListRawInsert{std::move(piece)};
}

std::string debug_string(const SliceWithId& s) {
    std::string values;
    if (const auto* r = std::get_if<SliceRange>(&s.values)) {
        values = fmt::format("{}..{}", r->start, r->end);
    } else {
        values = fmt::format("Value({})", debug_string(std::get<VeskValue>(s.values)));
    }
    return fmt::format("SliceWithId {{ values: {}, id: {}, elem_id: {} }}", values, debug_string(s.id),
                       s.elem_id ? fmt::format("Some({})", debug_string(*s.elem_id)) : std::string("None"));
}

std::string debug_string(const ListRawItem& item) {
    if (const auto* r = std::get_if<ListRawRetain>(&item)) return fmt::format("Retain {{ retain: {} }}", r->n);
    if (const auto* d = std::get_if<ListRawDeleteItem>(&item)) return fmt::format("Delete {{ delete: {} }}", d->n);
    return fmt::format("Insert {{ insert: {} }}", debug_string(std::get<ListRawInsert>(item).slice));
}

// Items appear in stored order; an empty delta prints as "[]".
std::string debug_string(const ListRawDelta& delta) {
    std::string out = "[";
    for (std::size_t i = 0; i < delta.items().size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_string(delta.items()[i]);
    }
    return out + "]";
}

}  // namespace vesk
