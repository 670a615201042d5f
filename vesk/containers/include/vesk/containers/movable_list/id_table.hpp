#pragma once
// The hash table the movable list keeps its ids in: open addressing with linear
// probing and backward-shift deletion, entries stored in one array. A list of n items
// costs one array, not one heap node per id, and a lookup touches one place in memory.
// Growth moves entries, so references into the table do not survive an insertion.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

template <class K, class V, class Hash = std::hash<K>>
class IdTable {
public:
    using Entry = std::pair<K, V>;

    template <bool Const>
    class Iter {
    public:
        using Slots = std::conditional_t<Const, const std::vector<std::optional<Entry>>, std::vector<std::optional<Entry>>>;
        using Ref = std::conditional_t<Const, const Entry&, Entry&>;
        using Ptr = std::conditional_t<Const, const Entry*, Entry*>;

        Iter(Slots* slots, std::size_t at) : slots_(slots), at_(at) { skip(); }
        Ref operator*() const { return *(*slots_)[at_]; }
        Ptr operator->() const { return &*(*slots_)[at_]; }
        Iter& operator++() {
            ++at_;
            skip();
            return *this;
        }
        friend bool operator==(const Iter& a, const Iter& b) { return a.at_ == b.at_; }
        std::size_t slot() const noexcept { return at_; }

    private:
        void skip() {
            while (at_ < slots_->size() && !(*slots_)[at_].has_value()) ++at_;
        }
        Slots* slots_;
        std::size_t at_;
    };
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    iterator begin() { return iterator(&slots_, 0); }
    iterator end() { return iterator(&slots_, slots_.size()); }
    const_iterator begin() const { return const_iterator(&slots_, 0); }
    const_iterator end() const { return const_iterator(&slots_, slots_.size()); }

    iterator find(const K& key) {
        auto at = locate(key);
        return at ? iterator(&slots_, *at) : end();
    }
    const_iterator find(const K& key) const {
        auto at = locate(key);
        return at ? const_iterator(&slots_, *at) : end();
    }
    bool contains(const K& key) const { return locate(key).has_value(); }
    // Starts loading the slot a lookup of `key` begins at: walks that look up many keys
    // in a known order hide the memory latency of the next lookups behind this one.
    void prefetch(const K& key) const {
        if (slots_.empty()) return;
        // The entry's first two cache lines (an entry's flag sits after its value).
        const char* at = reinterpret_cast<const char*>(slots_.data() + home(key));
        __builtin_prefetch(at);
        if constexpr (sizeof(std::optional<Entry>) > 64) __builtin_prefetch(at + 64);
    }
    const V& at(const K& key) const {
        auto i = locate(key);
        if (!i) fatal("no entry found for key");
        return slots_[*i]->second;
    }
    V& at(const K& key) {
        auto i = locate(key);
        if (!i) fatal("no entry found for key");
        return slots_[*i]->second;
    }

    // Room for n entries without growing.
    void reserve(std::size_t n) {
        std::size_t want = slots_.empty() ? 16 : slots_.size();
        while (n * 4 > want * 3) want *= 2;
        if (want != slots_.size()) rehash(want);
    }

    // Inserts when absent; true when it did.
    bool emplace(const K& key, V value) {
        if (locate(key)) return false;
        place(key, std::move(value));
        return true;
    }
    void insert_or_assign(const K& key, V value) {
        if (auto i = locate(key)) {
            slots_[*i]->second = std::move(value);
            return;
        }
        place(key, std::move(value));
    }

    bool erase(const K& key) {
        auto i = locate(key);
        if (!i) return false;
        erase_slot(*i);
        return true;
    }
    void erase(iterator it) { erase_slot(it.slot()); }

private:
    std::size_t mask() const noexcept { return slots_.size() - 1; }
    // The top bits of the hash times the golden ratio: patterns in the hash's low bits
    // (ids that differ only by a stride) would otherwise pile up in one probe run.
    std::size_t home(const K& key) const {
        const std::uint64_t h = static_cast<std::uint64_t>(Hash{}(key)) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h >> shift_);
    }

    std::optional<std::size_t> locate(const K& key) const {
        if (size_ == 0) return std::nullopt;
        for (std::size_t i = home(key);; i = (i + 1) & mask()) {
            const auto& s = slots_[i];
            if (!s.has_value()) return std::nullopt;
            if (s->first == key) return i;
        }
    }

    void place(const K& key, V value) {
        // At most 3/4 full, so every probe ends at an empty slot.
        if ((size_ + 1) * 4 > slots_.size() * 3) grow();
        std::size_t i = home(key);
        while (slots_[i].has_value()) i = (i + 1) & mask();
        slots_[i].emplace(key, std::move(value));
        ++size_;
    }

    void grow() { rehash(slots_.empty() ? 16 : slots_.size() * 2); }

    // Moves every entry into a table of `count` slots (a power of two), allocated once.
    void rehash(std::size_t count) {
        std::vector<std::optional<Entry>> old = std::move(slots_);
        slots_ = std::vector<std::optional<Entry>>(count);
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots_.size()));
        size_ = 0;
        for (auto& s : old) {
            if (!s.has_value()) continue;
            std::size_t i = home(s->first);
            while (slots_[i].has_value()) i = (i + 1) & mask();
            slots_[i].emplace(std::move(*s));
            ++size_;
        }
    }

    // Backward shift: later entries of the probe run move up, so no tombstones stay.
    void erase_slot(std::size_t i) {
        slots_[i].reset();
        --size_;
        std::size_t hole = i;
        for (std::size_t j = (i + 1) & mask(); slots_[j].has_value(); j = (j + 1) & mask()) {
            const std::size_t h = home(slots_[j]->first);
            // Entry j may fill the hole when its home is not in (hole, j] cyclically.
            const bool between = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
            if (between) continue;
            slots_[hole] = std::move(slots_[j]);
            slots_[j].reset();
            hole = j;
        }
    }

    std::vector<std::optional<Entry>> slots_;
    std::size_t size_ = 0;
    unsigned shift_ = 60;
};

}  // namespace vesk
