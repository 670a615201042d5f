#pragma once
// A stored movable list read without building its state. Opening a large document
// and reading one element should not pay for the B-tree, the id tables and the child
// index of every list it passes through: the view checks the record's state part
// once (the same walk the state decoder makes, nothing kept) and then answers reads
// from the list's values, which the record holds in list order and which stay
// encoded until one is read.
//
// The view vouches only for payloads the state decoder accepts whole. Whenever the
// decoder could refuse (a malformed column, a duplicate id, a value count that is not
// the visible count), `open` gives none and the caller builds the state, so every
// error a reader sees is the decoder's own.
#include <cstdint>
#include <optional>
#include <vector>

#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

class MovableListSnapshotView {
public:
    // Over the record's payload (`payload`: the value part, then the state part), the
    // values left encoded: opening steps over them with every check of the value
    // reader, and `get` decodes only the value asked for. `payload` must outlive the
    // view. The walk stops after `max_items` items (what is left of the caller's
    // decode budget), so a hostile item count costs no more here than in the decoder.
    // Charges nothing: the caller charges `op_len()` items, as building would.
    static std::optional<MovableListSnapshotView> open_encoded(ByteSpan payload,
                                                               std::uint64_t max_items = kNoItemLimit);
    // The same over an already decoded value part (`value`) and the state part
    // (`state_bytes`, what follows the value part in the record).
    static std::optional<MovableListSnapshotView> open(const VeskValue& value, ByteSpan state_bytes,
                                                       std::uint64_t max_items = kNoItemLimit);
    static constexpr std::uint64_t kNoItemLimit = ~std::uint64_t{0};

    // Visible items: the length users see.
    std::uint64_t user_len() const noexcept { return values_; }
    // All items, dead ones included.
    std::uint64_t op_len() const noexcept { return items_; }
    // The value at a user position; none at or past the user length.
    std::optional<VeskValue> get(std::uint64_t index) const;
    // The child container at a user position; none for a plain value or past the end.
    std::optional<ContainerID> child_at(std::uint64_t index) const;

private:
    MovableListSnapshotView() = default;
    static bool check_state(MovableListSnapshotView& view, ByteSpan state_bytes, std::uint64_t max_items);
    enum class StateCheck : std::uint8_t { Refused, Accepted, NeedsRuns };
    // One walk; without `keep_runs` an order that does not rise asks for a walk with them.
    static StateCheck check_state_walk(MovableListSnapshotView& view, ByteSpan state_bytes, std::uint64_t max_items,
                                       bool keep_runs);

    // Every kMarkStride-th value's offset in `encoded_`, so a read steps over fewer
    // than kMarkStride values before the one it decodes.
    static constexpr std::uint64_t kMarkStride = 16;

    std::optional<VeskValue> decoded_;  // a list sharing the record's decoded values
    ByteSpan encoded_;                  // from the first value on, when not decoded
    std::vector<std::size_t> marks_;
    std::uint64_t values_ = 0;
    std::uint64_t items_ = 0;
};

}  // namespace vesk
