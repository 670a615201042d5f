#pragma once
// The hash table the movable list keeps its ids in. Entries sit densely in one array
// in the order they were added; a flat index of 8-byte slots (a 32-bit tag of the
// key's hash and the entry's position) finds them with linear probing and
// backward-shift deletion. A list of n ids costs n entries plus a small index, not one
// heap node per id; a list built left to right keeps its entries in list order, so
// walks in list order read memory in sequence; growing rehashes the index only.
// Growth and erasure move entries, so references and iterators do not survive them.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

template <class K, class V, class Hash = std::hash<K>>
class IdTable {
public:
    using Entry = std::pair<K, V>;
    using iterator = typename std::vector<Entry>::iterator;
    using const_iterator = typename std::vector<Entry>::const_iterator;

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    iterator find(const K& key) {
        const std::uint32_t pos = locate(key);
        return pos == kNone ? end() : begin() + static_cast<std::ptrdiff_t>(pos);
    }
    const_iterator find(const K& key) const {
        const std::uint32_t pos = locate(key);
        return pos == kNone ? end() : begin() + static_cast<std::ptrdiff_t>(pos);
    }
    bool contains(const K& key) const { return locate(key) != kNone; }
    // Starts loading the index slot a lookup of `key` begins at: walks that look up
    // many keys in a known order hide part of the memory latency this way.
    void prefetch(const K& key) const {
        if (index_.empty()) return;
        __builtin_prefetch(index_.data() + home(tag_of(key)));
    }
    const V& at(const K& key) const {
        const std::uint32_t pos = locate(key);
        if (pos == kNone) fatal("no entry found for key");
        return entries_[pos].second;
    }
    V& at(const K& key) {
        const std::uint32_t pos = locate(key);
        if (pos == kNone) fatal("no entry found for key");
        return entries_[pos].second;
    }

    // Room for n entries without growing.
    void reserve(std::size_t n) {
        entries_.reserve(n);
        grow_index(n);
    }

    // Inserts when absent; true when it did.
    bool emplace(const K& key, V value) {
        const std::uint32_t tag = tag_of(key);
        if (locate(key, tag) != kNone) return false;
        append(key, tag, std::move(value));
        return true;
    }
    void insert_or_assign(const K& key, V value) {
        const std::uint32_t tag = tag_of(key);
        const std::uint32_t pos = locate(key, tag);
        if (pos != kNone) {
            entries_[pos].second = std::move(value);
            return;
        }
        append(key, tag, std::move(value));
    }

    bool erase(const K& key) {
        const std::uint32_t pos = locate(key);
        if (pos == kNone) return false;
        erase_at(pos);
        return true;
    }
    void erase(const_iterator it) { erase_at(static_cast<std::uint32_t>(it - entries_.cbegin())); }

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    static std::uint32_t tag_of(const K& key) {
        const std::uint64_t h = static_cast<std::uint64_t>(Hash{}(key)) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::uint32_t>(h >> 32);
    }
    // The home slot derives from the tag alone, so the index is rebuilt and shifted
    // without reading the entries. The tag's top bits are well mixed: ids that differ
    // only by a stride do not pile up in one probe run.
    std::size_t home(std::uint32_t tag) const noexcept {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(tag) * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    static std::uint64_t slot_of(std::uint32_t tag, std::uint32_t pos) noexcept {
        return (static_cast<std::uint64_t>(tag) << 32) | (static_cast<std::uint64_t>(pos) + 1);
    }
    std::size_t mask() const noexcept { return index_.size() - 1; }

    std::uint32_t locate(const K& key) const { return locate(key, tag_of(key)); }
    std::uint32_t locate(const K& key, std::uint32_t tag) const {
        if (entries_.empty()) return kNone;
        for (std::size_t i = home(tag);; i = (i + 1) & mask()) {
            const std::uint64_t s = index_[i];
            if (s == 0) return kNone;
            if (static_cast<std::uint32_t>(s >> 32) != tag) continue;
            const auto pos = static_cast<std::uint32_t>(s) - 1;
            if (entries_[pos].first == key) return pos;
        }
    }
    // The index slot that holds `pos`, whose key has `tag`.
    std::size_t slot_holding(std::uint32_t tag, std::uint32_t pos) const {
        std::size_t i = home(tag);
        while (static_cast<std::uint32_t>(index_[i]) != pos + 1) i = (i + 1) & mask();
        return i;
    }

    void place(std::uint64_t slot) {
        std::size_t i = home(static_cast<std::uint32_t>(slot >> 32));
        while (index_[i] != 0) i = (i + 1) & mask();
        index_[i] = slot;
    }

    // An index for n entries at most 3/4 full, so every probe ends at an empty slot.
    void grow_index(std::size_t n) {
        std::size_t want = index_.empty() ? 16 : index_.size();
        while (n * 4 > want * 3) want *= 2;
        if (want == index_.size()) return;
        std::vector<std::uint64_t> old = std::move(index_);
        index_.assign(want, 0);
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(want));
        for (std::uint64_t s : old) {
            if (s != 0) place(s);
        }
    }

    void append(const K& key, std::uint32_t tag, V value) {
        VESK_CHECK(entries_.size() < kNone - 1, "an id table holds at most 2^32 - 2 entries");
        grow_index(entries_.size() + 1);
        const auto pos = static_cast<std::uint32_t>(entries_.size());
        entries_.emplace_back(key, std::move(value));
        place(slot_of(tag, pos));
    }

    void erase_at(std::uint32_t pos) {
        const std::size_t i = slot_holding(tag_of(entries_[pos].first), pos);
        // Backward shift: later slots of the probe run move up, so no tombstones stay.
        index_[i] = 0;
        std::size_t hole = i;
        for (std::size_t j = (i + 1) & mask(); index_[j] != 0; j = (j + 1) & mask()) {
            const std::size_t h = home(static_cast<std::uint32_t>(index_[j] >> 32));
            // Slot j may fill the hole when its home is not in (hole, j] cyclically.
            const bool between = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
            if (between) continue;
            index_[hole] = index_[j];
            index_[j] = 0;
            hole = j;
        }
        // The last entry fills the freed place; its index slot follows it.
        const auto last = static_cast<std::uint32_t>(entries_.size() - 1);
        if (pos != last) {
            const std::uint32_t tag = tag_of(entries_[last].first);
            index_[slot_holding(tag, last)] = slot_of(tag, pos);
            entries_[pos] = std::move(entries_[last]);
        }
        entries_.pop_back();
    }

    std::vector<Entry> entries_;
    std::vector<std::uint64_t> index_;
    unsigned shift_ = 60;
};

}  // namespace vesk
