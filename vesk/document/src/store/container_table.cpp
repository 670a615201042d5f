/*
 * Maps arena indexes to container wrappers through a slot vector, with the wrappers themselves in
 * chunks that never move. A slot stores its wrapper's place plus one, and zero marks an index
 * without a wrapper. Wrappers can be added with their index, or appended first and bound later by
 * a bulk load. Growth leaves wrapper pointers valid; dropping the wrapper or clearing the table
 * ends them.
 */
#include "vesk/document/store/container_table.hpp"

#include <algorithm>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

void ContainerTable::reserve_indexes(std::size_t count) {
    if (count > slots_.size()) slots_.reserve(count);
}

// The reference lasts only until the slots next grow. For index 9 with size and capacity 4,
// capacity becomes max(10, 8) = 10 and size 10.
ContainerTable::Slot& ContainerTable::slot_for(ContainerIdx idx) {
    const std::size_t i = idx.to_index();
    if (i >= slots_.size()) {
        // Geometric growth: indexes arrive in roughly ascending order while a store fills.
        if (i >= slots_.capacity()) slots_.reserve(std::max(i + 1, slots_.capacity() * 2));
        slots_.resize(i + 1);
    }
    return slots_[i];
}

// Places rise by one, so at most one new chunk is needed. Each chunk doubles the last: the third
// holds four times `kFirstChunk`.
std::uint32_t ContainerTable::append(ContainerWrapper wrapper) {
    const std::uint32_t pos = places_;
    const Place p = place_of(pos);
    if (p.chunk >= chunks_.size()) {
        chunks_.push_back(std::make_unique<std::optional<ContainerWrapper>[]>(std::size_t{kFirstChunk} << p.chunk));
    }
    chunks_[p.chunk][p.offset].emplace(std::move(wrapper));
    ++places_;
    return pos;
}

std::uint32_t ContainerTable::append_unbound(ContainerWrapper wrapper) { return append(std::move(wrapper)); }

ContainerWrapper& ContainerTable::bind(ContainerIdx idx, std::uint32_t place) {
    // Only the place is checked: the wrapper itself is not read, since a whole-store
    // load binds every wrapper and most are no longer in cache by then.
    VESK_CHECK(place < places_, "no unbound wrapper at this place");
    Slot& s = slot_for(idx);
    // The wrapper already bound wins, since it may carry edits; the newly appended one is dropped.
    if (s.pos != 0) {
        VESK_CHECK(s.raw == idx.raw(), "container index reused with another kind");
        drop_unbound(place);
        return at(s.pos - 1);
    }
    s.raw = idx.raw();
    s.pos = place + 1;
    ++count_;
    return at(place);
}

// The place is not reused, so the other places keep their numbers.
void ContainerTable::drop_unbound(std::uint32_t place) noexcept {
    if (place < places_) cell(place).reset();
}

std::pair<ContainerWrapper*, bool> ContainerTable::try_emplace(ContainerIdx idx, ContainerWrapper wrapper) {
    Slot& s = slot_for(idx);
    if (s.pos != 0) {
        // One arena index is one container: its kind bits never change.
        VESK_CHECK(s.raw == idx.raw(), "container index reused with another kind");
        return {&at(s.pos - 1), false};
    }
    // `s` stays valid here because `append` touches the chunks and not the slots.
    const std::uint32_t pos = append(std::move(wrapper));
    s.raw = idx.raw();
    s.pos = pos + 1;
    ++count_;
    return {&at(pos), true};
}

ContainerWrapper& ContainerTable::insert_or_assign(ContainerIdx idx, ContainerWrapper wrapper) {
    if (ContainerWrapper* w = find(idx)) {
        *w = std::move(wrapper);
        return *w;
    }
    return *try_emplace(idx, std::move(wrapper)).first;
}

std::size_t ContainerTable::forget_from(std::uint32_t first) noexcept {
    std::size_t dropped = 0;
    for (std::size_t i = first; i < slots_.size(); ++i) {
        if (slots_[i].pos == 0) continue;
        cell(slots_[i].pos - 1).reset();
        ++dropped;
    }
    if (slots_.size() > first) slots_.resize(first);
    count_ -= static_cast<std::uint32_t>(dropped);
    return dropped;
}

void ContainerTable::clear() noexcept {
    slots_.clear();
    chunks_.clear();
    count_ = 0;
    places_ = 0;
}

}  // namespace vesk
