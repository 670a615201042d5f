#pragma once
// The raw difference of a list between two versions: retain, delete and insert steps
// over the old list, inserts naming a range of the document's value table (or a value
// recovered from history), each with the id of its first element. Pushing keeps the
// delta in one normal form: runs merged, and an insert always before a delete at the
// same place.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vesk/history/change/list_op.hpp"
#include "vesk/primitives/format.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

// An inserted run: a value-table range (start UNKNOWN_START when the values are not
// known) or one value, the first element's id and, optionally, the element's id.
struct SliceWithId {
    std::variant<SliceRange, VeskValue> values;
    IdFull id;
    std::optional<IdLp> elem_id;

    // end − start for a range (0 when end < start), 1 for a single value.
    std::uint64_t atom_len() const noexcept;
};

struct ListRawRetain {
    std::uint64_t n = 0;
};
struct ListRawDeleteItem {
    std::uint64_t n = 0;
};
struct ListRawInsert {
    SliceWithId slice;
};
using ListRawItem = std::variant<ListRawRetain, ListRawInsert, ListRawDeleteItem>;

std::uint64_t atom_len(const ListRawItem& item) noexcept;
bool same_item(const ListRawItem& a, const ListRawItem& b);

class ListRawDelta {
public:
    void push(ListRawItem item);
    void push_retain(std::uint64_t n) { push(ListRawRetain{n}); }
    void push_delete(std::uint64_t n) { push(ListRawDeleteItem{n}); }
    void push_insert(SliceRange range, IdFull id) { push(ListRawInsert{SliceWithId{range, id, std::nullopt}}); }

    const std::vector<ListRawItem>& items() const noexcept { return items_; }
    std::vector<ListRawItem> take() && { return std::move(items_); }
    bool empty() const noexcept { return items_.empty(); }
    // Room for `n` items, so that a long delta is not copied as it grows.
    void reserve(std::size_t n) { items_.reserve(n); }

private:
    // Rules for an insert against the current last item (no trailing delete).
    void push_insert_item(ListRawInsert ins);

    std::vector<ListRawItem> items_;
};

// A raw delta consumed piece by piece; the next item is the last entry.
class ListRawCursor {
public:
    explicit ListRawCursor(std::vector<ListRawItem> items);

    // The next item of at most `n` atoms (all of it when n is absent); the cursor keeps
    // the rest. An empty cursor yields Retain 2^64 − 1.
    ListRawItem next_piece(std::optional<std::uint64_t> n = std::nullopt);
    bool empty() const noexcept { return reversed_.empty(); }
    std::size_t size() const noexcept { return reversed_.size(); }

private:
    std::vector<ListRawItem> reversed_;
};

std::string debug_string(const SliceWithId& s);
std::string debug_string(const ListRawItem& item);
std::string debug_string(const ListRawDelta& delta);

}  // namespace vesk
