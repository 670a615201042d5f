#pragma once
// A stored movable list read without building its state. Opening a large document
// and reading one element should not pay for the B-tree, the id tables and the child
// index of every list it passes through: the view checks the record's state part
// once (the same walk the state decoder makes, nothing kept) and then answers reads
// from the list's value, which the record holds in list order.
//
// The view vouches only for payloads the state decoder accepts whole. Whenever the
// decoder could refuse (a malformed column, a duplicate id, a value count that is not
// the visible count), `open` gives none and the caller builds the state, so every
// error a reader sees is the decoder's own.
#include <cstdint>
#include <optional>

#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

class MovableListSnapshotView {
public:
    // `value` is the list's value part, `state_bytes` what follows it in the record.
    // The walk stops after `max_items` items (what is left of the caller's decode
    // budget), so a hostile item count costs no more here than in the decoder. Charges
    // nothing: the caller charges `op_len()` items, as building would.
    static std::optional<MovableListSnapshotView> open(const VeskValue& value, ByteSpan state_bytes,
                                                       std::uint64_t max_items = kNoItemLimit);
    static constexpr std::uint64_t kNoItemLimit = ~std::uint64_t{0};

    // Visible items: the length users see.
    std::uint64_t user_len() const noexcept;
    // All items, dead ones included.
    std::uint64_t op_len() const noexcept { return items_; }
    // The value at a user position; none at or past the user length.
    const VeskValue* get(std::uint64_t index) const noexcept;
    // The child container at a user position; none for a plain value or past the end.
    const ContainerID* child_at(std::uint64_t index) const noexcept;

private:
    MovableListSnapshotView(VeskValue value, std::uint64_t items) : value_(std::move(value)), items_(items) {}

    VeskValue value_;  // a list sharing the record's decoded values
    std::uint64_t items_ = 0;
};

}  // namespace vesk
