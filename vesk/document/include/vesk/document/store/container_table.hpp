#pragma once
// The wrappers of one store, found by the container's arena index: a lookup is one
// array read instead of a hash probe (every diff entry, edit and read starts with one),
// and a walk visits the containers in ascending index order.
//
// Wrappers live in chunks that never move, so a wrapper's address stays valid while
// others are added (callers keep state pointers across inserts); each chunk is twice
// the size of the one before, so a store of n containers makes log2(n) of them. Nothing
// is removed one by one; `clear` drops everything, `forget_from` a tail of indexes.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vesk/document/store/wrapper.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/prefetch.hpp"

namespace vesk {

class ContainerTable {
public:
    template <bool Const>
    struct EntryOf {
        ContainerIdx idx;
        std::conditional_t<Const, const ContainerWrapper&, ContainerWrapper&> wrapper;
    };

    template <bool Const>
    class IteratorOf {
    public:
        using Table = std::conditional_t<Const, const ContainerTable, ContainerTable>;
        using value_type = EntryOf<Const>;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::input_iterator_tag;

        IteratorOf(Table* table, std::size_t at) : table_(table), at_(at) { skip_empty(); }
        EntryOf<Const> operator*() const {
            const Slot& s = table_->slots_[at_];
            return EntryOf<Const>{ContainerIdx::from_raw(s.raw), table_->at(s.pos - 1)};
        }
        IteratorOf& operator++() {
            ++at_;
            skip_empty();
            return *this;
        }
        friend bool operator==(const IteratorOf& a, const IteratorOf& b) { return a.at_ == b.at_; }

    private:
        void skip_empty() {
            while (at_ < table_->slots_.size() && table_->slots_[at_].pos == 0) ++at_;
        }
        Table* table_;
        std::size_t at_;
    };

    using iterator = IteratorOf<false>;
    using const_iterator = IteratorOf<true>;

    ContainerTable() = default;
    ContainerTable(ContainerTable&&) noexcept = default;
    ContainerTable& operator=(ContainerTable&&) noexcept = default;

    ContainerWrapper* find(ContainerIdx idx) noexcept {
        const std::uint32_t i = idx.to_index();
        if (i >= slots_.size()) return nullptr;
        const Slot& s = slots_[i];
        // The same arena index under other kind bits is another key, as in a map.
        if (s.pos == 0 || s.raw != idx.raw()) return nullptr;
        return &at(s.pos - 1);
    }
    const ContainerWrapper* find(ContainerIdx idx) const noexcept { return const_cast<ContainerTable*>(this)->find(idx); }
    bool contains(ContainerIdx idx) const noexcept { return find(idx) != nullptr; }
    // Starts loading the wrapper of `idx`, if it has one, without waiting for it.
    void prefetch(ContainerIdx idx) const noexcept {
        const std::uint32_t i = idx.to_index();
        if (i >= slots_.size() || slots_[i].pos == 0) return;
        prefetch_read(&at(slots_[i].pos - 1));
    }

    // The wrapper for `idx`, inserted when absent (an existing one is kept), and
    // whether it was inserted.
    std::pair<ContainerWrapper*, bool> try_emplace(ContainerIdx idx, ContainerWrapper wrapper);
    // The wrapper for `idx`, replacing any earlier one.
    ContainerWrapper& insert_or_assign(ContainerIdx idx, ContainerWrapper wrapper);
    // Makes room for containers with indexes below `count` (no wrapper is made).
    void reserve_indexes(std::size_t count);

    // Stores a wrapper that no index finds yet and returns its place, for `bind` once
    // its index is known: a whole-store load makes each wrapper while its record is in
    // cache, before the ids are registered, and so needs no second array of them.
    std::uint32_t append_unbound(ContainerWrapper wrapper);
    // Lets `idx` find the wrapper at `place` (from `append_unbound`, not bound yet); when
    // `idx` has a wrapper already, that one is kept and the unbound one is dropped.
    ContainerWrapper& bind(ContainerIdx idx, std::uint32_t place);
    // Drops the unbound wrapper at `place` (its record bytes are released).
    void drop_unbound(std::uint32_t place) noexcept;

    // Drops the wrappers of indexes `first` and above (an arena rollback gave their
    // indexes up); returns how many there were.
    std::size_t forget_from(std::uint32_t first) noexcept;

    // Wrappers an index finds.
    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    void clear() noexcept;

    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, slots_.size()); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, slots_.size()); }

private:
    // Chunk k holds kFirstChunk << k places, from place kFirstChunk * (2^k - 1).
    static constexpr std::uint32_t kFirstChunkBits = 6;
    static constexpr std::uint32_t kFirstChunk = 1u << kFirstChunkBits;
    struct Slot {
        std::uint32_t raw = 0;
        std::uint32_t pos = 0;  // 0: no wrapper; else its place in the chunks + 1
    };
    using Chunk = std::unique_ptr<std::optional<ContainerWrapper>[]>;
    struct Place {
        std::uint32_t chunk;
        std::uint32_t offset;
    };

    static Place place_of(std::uint32_t pos) noexcept {
        const std::uint64_t q = (static_cast<std::uint64_t>(pos) >> kFirstChunkBits) + 1;
        const auto chunk = static_cast<std::uint32_t>(std::bit_width(q) - 1);
        const std::uint64_t first = (std::uint64_t{kFirstChunk} << chunk) - kFirstChunk;
        return Place{chunk, static_cast<std::uint32_t>(pos - first)};
    }
    std::optional<ContainerWrapper>& cell(std::uint32_t pos) const noexcept {
        const Place p = place_of(pos);
        return chunks_[p.chunk][p.offset];
    }
    ContainerWrapper& at(std::uint32_t pos) noexcept { return *cell(pos); }
    const ContainerWrapper& at(std::uint32_t pos) const noexcept { return *cell(pos); }
    Slot& slot_for(ContainerIdx idx);
    std::uint32_t append(ContainerWrapper wrapper);

    std::vector<Slot> slots_;
    std::vector<Chunk> chunks_;
    std::uint32_t count_ = 0;   // bound wrappers
    std::uint32_t places_ = 0;  // places taken in the chunks, bound or not
};

}  // namespace vesk
