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
#include "vesk/primitives/slot_index.hpp"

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
        index_.prefetch(tag_of(key));
    }
    // Starts loading the entry a lookup of `key` would most likely end at: the first
    // entry whose tag matches. Meant for a key whose slot was prefetched a while ago,
    // so this probe reads a cached slot and the entry arrives before it is compared.
    void prefetch_entry(const K& key) const {
        if (entries_.empty()) return;
        (void)index_.find(tag_of(key), [&](std::uint32_t pos) {
            __builtin_prefetch(entries_.data() + pos);
            return true;
        });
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
    static constexpr std::uint32_t kNone = SlotIndex<16>::kNone;

    static std::uint32_t tag_of(const K& key) {
        const std::uint64_t h = static_cast<std::uint64_t>(Hash{}(key)) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::uint32_t>(h >> 32);
    }

    std::uint32_t locate(const K& key) const { return locate(key, tag_of(key)); }
    std::uint32_t locate(const K& key, std::uint32_t tag) const {
        if (entries_.empty()) return kNone;
        return index_.find(tag, [&](std::uint32_t pos) { return entries_[pos].first == key; });
    }

    void grow_index(std::size_t n) { index_.reserve(n); }

    void append(const K& key, std::uint32_t tag, V value) {
        VESK_CHECK(entries_.size() < kNone - 1, "an id table holds at most 2^32 - 2 entries");
        grow_index(entries_.size() + 1);
        const auto pos = static_cast<std::uint32_t>(entries_.size());
        entries_.emplace_back(key, std::move(value));
        index_.insert(tag, pos);
    }

    void erase_at(std::uint32_t pos) {
        index_.erase(tag_of(entries_[pos].first), pos);
        // The last entry fills the freed place; its index slot follows it.
        const auto last = static_cast<std::uint32_t>(entries_.size() - 1);
        if (pos != last) {
            index_.repoint(tag_of(entries_[last].first), last, pos);
            entries_[pos] = std::move(entries_[last]);
        }
        entries_.pop_back();
    }

    std::vector<Entry> entries_;
    SlotIndex<16> index_;
};

}  // namespace vesk
