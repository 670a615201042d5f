#pragma once
// The index half of a table whose entries sit densely in one array: 8-byte slots
// holding a 32-bit tag of the key's hash (high half) and the entry's position + 1 (low
// half; 0 is empty), probed linearly. The home slot derives from the tag alone, so the
// index grows and shifts without reading keys; at most 3/4 full, so every probe ends
// at an empty slot; erasure shifts later slots of the run back (no tombstones).
// `kFirstSize` (a power of two) is the size of a fresh index.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesk/primitives/prefetch.hpp"

namespace vesk {

template <std::size_t kFirstSize>
class SlotIndex {
public:
    static_assert(std::has_single_bit(kFirstSize));
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // The tag of a 64-bit key hash: both halves folded, so every bit counts.
    static constexpr std::uint32_t tag_of(std::uint64_t hash) noexcept {
        return static_cast<std::uint32_t>(hash ^ (hash >> 32));
    }

    bool empty() const noexcept { return slots_.empty(); }

    // The first position with tag `tag` for which `matches(pos)` holds, or kNone.
    template <class Matches>
    std::uint32_t find(std::uint32_t tag, Matches&& matches) const {
        if (slots_.empty()) return kNone;
        for (std::size_t i = home(tag);; i = (i + 1) & mask()) {
            const std::uint64_t s = slots_[i];
            if (s == 0) return kNone;
            if (static_cast<std::uint32_t>(s >> 32) != tag) continue;
            const auto pos = static_cast<std::uint32_t>(s) - 1;
            if (matches(pos)) return pos;
        }
    }

    // Starts loading the slot a lookup of `tag` begins at.
    void prefetch(std::uint32_t tag) const {
        if (!slots_.empty()) prefetch_read(slots_.data() + home(tag));
    }

    // Room for `n` entries; call before inserting the n-th.
    void reserve(std::size_t n) {
        std::size_t want = slots_.empty() ? kFirstSize : slots_.size();
        while (n * 4 > want * 3) want *= 2;
        if (want == slots_.size()) return;
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(want, 0);
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(want));
        for (std::uint64_t s : old) {
            if (s != 0) place(s);
        }
    }

    void insert(std::uint32_t tag, std::uint32_t pos) { place(slot_of(tag, pos)); }

    // Removes the slot naming `pos` (whose key has `tag`).
    void erase(std::uint32_t tag, std::uint32_t pos) {
        const std::size_t i = slot_holding(tag, pos);
        slots_[i] = 0;
        std::size_t hole = i;
        for (std::size_t j = (i + 1) & mask(); slots_[j] != 0; j = (j + 1) & mask()) {
            const std::size_t h = home(static_cast<std::uint32_t>(slots_[j] >> 32));
            // Slot j may fill the hole when its home is not in (hole, j] cyclically.
            const bool between = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
            if (between) continue;
            slots_[hole] = slots_[j];
            slots_[j] = 0;
            hole = j;
        }
    }

    // The slot naming `from` (whose key has `tag`) names `to` instead: the entry moved.
    void repoint(std::uint32_t tag, std::uint32_t from, std::uint32_t to) {
        slots_[slot_holding(tag, from)] = slot_of(tag, to);
    }

private:
    static std::uint64_t slot_of(std::uint32_t tag, std::uint32_t pos) noexcept {
        return (static_cast<std::uint64_t>(tag) << 32) | (static_cast<std::uint64_t>(pos) + 1);
    }
    // The tag's top bits are mixed once more: tags that differ only by a stride do not
    // pile up in one probe run.
    std::size_t home(std::uint32_t tag) const noexcept {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(tag) * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    std::size_t mask() const noexcept { return slots_.size() - 1; }
    std::size_t slot_holding(std::uint32_t tag, std::uint32_t pos) const {
        std::size_t i = home(tag);
        while (static_cast<std::uint32_t>(slots_[i]) != pos + 1) i = (i + 1) & mask();
        return i;
    }
    void place(std::uint64_t slot) {
        std::size_t i = home(static_cast<std::uint32_t>(slot >> 32));
        while (slots_[i] != 0) i = (i + 1) & mask();
        slots_[i] = slot;
    }

    std::vector<std::uint64_t> slots_;
    unsigned shift_ = 64;
};

}  // namespace vesk
