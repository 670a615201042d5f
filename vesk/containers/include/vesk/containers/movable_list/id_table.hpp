#pragma once
// The hash table the movable list keeps its ids in. Entries sit in the slot array
// itself (open addressing, linear probing), beside one control byte per slot: empty,
// erased, or 7 bits of the key's hash. A lookup reads the control bytes (a small array
// that stays in cache) and then exactly the entry it wants, so a lookup in a table too
// large for the cache costs one memory miss, not one for an index slot and one for
// the entry. A list of n ids costs n entries plus a little room, never one heap node
// per id, and large tables are huge-page blocks (large_block).
// Erasing marks the slot (nothing moves); growing or clearing out erased slots
// rebuilds the table, so references and iterators do not survive an insertion.
// Iteration follows the slots (an order fixed by the keys and the table's history).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesk/primitives/fatal.hpp"
#include "vesk/primitives/large_block.hpp"
#include "vesk/primitives/prefetch.hpp"

namespace vesk {

template <class K, class V, class Hash = std::hash<K>>
class IdTable {
public:
    using Entry = std::pair<K, V>;

    template <bool kConst>
    class Iter {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<kConst, const Entry&, Entry&>;
        using pointer = std::conditional_t<kConst, const Entry*, Entry*>;
        using Table = std::conditional_t<kConst, const IdTable, IdTable>;

        Iter() = default;
        Iter(Table* t, std::size_t i) : t_(t), i_(i) {}
        template <bool kOther, class = std::enable_if_t<kConst && !kOther>>
        Iter(const Iter<kOther>& o) : t_(o.t_), i_(o.i_) {}

        reference operator*() const { return t_->slots_[i_]; }
        pointer operator->() const { return &t_->slots_[i_]; }
        Iter& operator++() {
            i_ = t_->next_full(i_ + 1);
            return *this;
        }
        Iter operator++(int) {
            Iter old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const Iter& a, const Iter& b) { return a.i_ == b.i_; }

    private:
        friend class IdTable;
        template <bool>
        friend class Iter;
        Table* t_ = nullptr;
        std::size_t i_ = 0;
    };
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    IdTable() = default;
    IdTable(const IdTable&) = delete;
    IdTable& operator=(const IdTable&) = delete;
    IdTable(IdTable&& o) noexcept
        : ctrl_(std::move(o.ctrl_)),
          slots_(std::exchange(o.slots_, nullptr)),
          size_(std::exchange(o.size_, 0)),
          erased_(std::exchange(o.erased_, 0)),
          shift_(std::exchange(o.shift_, 64)) {
        o.ctrl_.clear();
    }
    IdTable& operator=(IdTable&& o) noexcept {
        if (this != &o) {
            release();
            ctrl_ = std::move(o.ctrl_);
            o.ctrl_.clear();
            slots_ = std::exchange(o.slots_, nullptr);
            size_ = std::exchange(o.size_, 0);
            erased_ = std::exchange(o.erased_, 0);
            shift_ = std::exchange(o.shift_, 64);
        }
        return *this;
    }
    ~IdTable() { release(); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    iterator begin() { return iterator(this, next_full(0)); }
    iterator end() { return iterator(this, capacity()); }
    const_iterator begin() const { return const_iterator(this, next_full(0)); }
    const_iterator end() const { return const_iterator(this, capacity()); }

    iterator find(const K& key) {
        const std::size_t i = locate(key, hash_of(key));
        return i == kNone ? end() : iterator(this, i);
    }
    const_iterator find(const K& key) const {
        const std::size_t i = locate(key, hash_of(key));
        return i == kNone ? end() : const_iterator(this, i);
    }
    bool contains(const K& key) const { return locate(key, hash_of(key)) != kNone; }
    // Starts loading the control bytes a lookup of `key` begins at: walks that look up
    // many keys in a known order hide part of the memory latency this way.
    void prefetch(const K& key) const {
        if (size_ != 0) prefetch_read(ctrl_.data() + home(hash_of(key)));
    }
    // Starts loading the entry a lookup of `key` would most likely end at: the first
    // slot whose control byte matches. Meant for a key whose control bytes were
    // prefetched a while ago, so this probe reads cached bytes.
    void prefetch_entry(const K& key) const {
        if (size_ == 0) return;
        const std::uint64_t h = hash_of(key);
        const std::uint8_t want = tag_of(h);
        for (std::size_t i = home(h);; i = (i + 1) & mask()) {
            const std::uint8_t c = ctrl_[i];
            if (c == kEmpty) return;
            if (c == want) {
                const auto* p = reinterpret_cast<const char*>(slots_ + i);
                prefetch_read(p);
                if constexpr (sizeof(Entry) > 1) prefetch_read(p + sizeof(Entry) - 1);
                return;
            }
        }
    }
    // Starts loading what inserting `key` touches first: its home control byte and
    // its home slot. A load of many keys known in advance inserts each a few keys
    // after this call, so the misses overlap instead of following one another.
    void prefetch_home(const K& key) const {
        if (capacity() == 0) return;
        const std::size_t i = home(hash_of(key));
        prefetch_read(ctrl_.data() + i);
        prefetch_read(slots_ + i);
    }
    const V& at(const K& key) const {
        const std::size_t i = locate(key, hash_of(key));
        if (i == kNone) fatal("no entry found for key");
        return slots_[i].second;
    }
    V& at(const K& key) {
        const std::size_t i = locate(key, hash_of(key));
        if (i == kNone) fatal("no entry found for key");
        return slots_[i].second;
    }

    // Room for n entries without rebuilding.
    void reserve(std::size_t n) {
        if (fits(n + erased_)) return;
        rebuild(capacity_for(std::max(n, size_)));
    }

    // Inserts when absent; true when it did.
    bool emplace(const K& key, V value) {
        const std::uint64_t h = hash_of(key);
        if (locate(key, h) != kNone) return false;
        place(key, h, std::move(value));
        return true;
    }
    void insert_or_assign(const K& key, V value) {
        const std::uint64_t h = hash_of(key);
        const std::size_t i = locate(key, h);
        if (i != kNone) {
            slots_[i].second = std::move(value);
            return;
        }
        place(key, h, std::move(value));
    }

    bool erase(const K& key) {
        const std::size_t i = locate(key, hash_of(key));
        if (i == kNone) return false;
        erase_at(i);
        return true;
    }
    void erase(const_iterator it) { erase_at(it.i_); }
    void erase(iterator it) { erase_at(it.i_); }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::size_t kFirstSize = 16;
    static constexpr std::uint8_t kEmpty = 0;
    static constexpr std::uint8_t kErased = 1;
    // Entries start on a cache line, so one of 64 bytes is read in one line.
    static constexpr std::size_t kSlotAlign = alignof(Entry) > 64 ? alignof(Entry) : 64;

    // The home slot comes from the top bits of the mixed hash, the control tag from
    // bits below them, so a crowded home run still tells most keys apart.
    static std::uint64_t hash_of(const K& key) {
        return static_cast<std::uint64_t>(Hash{}(key)) * 0x9E3779B97F4A7C15ull;
    }
    static std::uint8_t tag_of(std::uint64_t h) noexcept {
        return static_cast<std::uint8_t>(0x80u | ((h >> 24) & 0x7Fu));
    }
    std::size_t capacity() const noexcept { return ctrl_.size(); }
    std::size_t mask() const noexcept { return ctrl_.size() - 1; }
    std::size_t home(std::uint64_t h) const noexcept { return static_cast<std::size_t>(h >> shift_); }
    // At most 7/8 of the slots full or erased, so every probe ends at an empty slot;
    // probes scan control bytes, which are cheap, so the table can be this full and
    // its entries take little more room than the entries themselves.
    bool fits(std::size_t used) const noexcept { return used * 8 <= capacity() * 7; }
    static std::size_t capacity_for(std::size_t n) noexcept {
        std::size_t c = kFirstSize;
        while (n * 8 > c * 7) c *= 2;
        return c;
    }

    std::size_t next_full(std::size_t i) const noexcept {
        while (i < capacity() && ctrl_[i] < 0x80u) ++i;
        return i;
    }

    std::size_t locate(const K& key, std::uint64_t h) const {
        if (size_ == 0) return kNone;
        const std::uint8_t want = tag_of(h);
        for (std::size_t i = home(h);; i = (i + 1) & mask()) {
            const std::uint8_t c = ctrl_[i];
            if (c == kEmpty) return kNone;
            if (c == want && slots_[i].first == key) return i;
        }
    }

    // Stores a key known to be absent.
    void place(const K& key, std::uint64_t h, V value) {
        VESK_CHECK(size_ < 0xFFFFFFFEu, "an id table holds at most 2^32 - 2 entries");
        if (!fits(size_ + erased_ + 1)) {
            // Erased slots are cleared out at the same size while live entries are few.
            rebuild(fits_half(size_ + 1) ? capacity() : capacity_for(size_ + 1));
        }
        std::size_t i = home(h);
        while (ctrl_[i] >= 0x80u) i = (i + 1) & mask();
        if (ctrl_[i] == kErased) --erased_;
        ::new (static_cast<void*>(slots_ + i)) Entry(key, std::move(value));
        ctrl_[i] = tag_of(h);
        ++size_;
    }
    bool fits_half(std::size_t n) const noexcept { return capacity() != 0 && n * 16 <= capacity() * 7; }

    void erase_at(std::size_t i) {
        slots_[i].~Entry();
        --size_;
        // A slot before an empty one ends every probe run through it: it can be empty
        // too, and so can erased slots right before it.
        if (ctrl_[(i + 1) & mask()] == kEmpty) {
            ctrl_[i] = kEmpty;
            for (std::size_t j = (i - 1) & mask(); ctrl_[j] == kErased; j = (j - 1) & mask()) {
                ctrl_[j] = kEmpty;
                --erased_;
            }
        } else {
            ctrl_[i] = kErased;
            ++erased_;
        }
    }

    void rebuild(std::size_t cap) {
        auto* fresh = static_cast<Entry*>(large_block::allocate(cap * sizeof(Entry), kSlotAlign));
        std::vector<std::uint8_t, LargeBlockAllocator<std::uint8_t>> old_ctrl;
        try {
            old_ctrl.assign(cap, kEmpty);
        } catch (...) {
            large_block::release(fresh, cap * sizeof(Entry), kSlotAlign);
            throw;
        }
        old_ctrl.swap(ctrl_);
        Entry* old_slots = std::exchange(slots_, fresh);
        shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(cap));
        erased_ = 0;
        for (std::size_t i = 0; i < old_ctrl.size(); ++i) {
            if (old_ctrl[i] < 0x80u) continue;
            Entry& e = old_slots[i];
            std::size_t j = home(hash_of(e.first));
            while (ctrl_[j] != kEmpty) j = (j + 1) & mask();
            ::new (static_cast<void*>(slots_ + j)) Entry(std::move(e));
            ctrl_[j] = old_ctrl[i];
            e.~Entry();
        }
        if (old_slots != nullptr) large_block::release(old_slots, old_ctrl.size() * sizeof(Entry), kSlotAlign);
    }

    void release() noexcept {
        if (slots_ == nullptr) return;
        for (std::size_t i = 0; i < capacity(); ++i) {
            if (ctrl_[i] >= 0x80u) slots_[i].~Entry();
        }
        large_block::release(slots_, capacity() * sizeof(Entry), kSlotAlign);
        slots_ = nullptr;
        ctrl_.clear();
        size_ = 0;
        erased_ = 0;
    }

    std::vector<std::uint8_t, LargeBlockAllocator<std::uint8_t>> ctrl_;
    Entry* slots_ = nullptr;
    std::size_t size_ = 0;
    std::size_t erased_ = 0;
    unsigned shift_ = 64;
};

// Inserts a stream of keys into an IdTable a fixed distance behind the stream: each
// key's home slot is requested when the key arrives and written `kAhead` keys later,
// so a table far larger than the cache is filled with its misses overlapping instead
// of waiting for one after another. The pending keys sit in a small ring that stays
// in cache. `push` and `drain` answer false once some key was already in the table
// (that key is not inserted again).
template <class Table, std::size_t kAhead = 16>
class DelayedInserter {
public:
    using Entry = typename Table::Entry;

    explicit DelayedInserter(Table& table) : table_(&table) {}

    bool push(Entry entry) {
        table_->prefetch_home(entry.first);
        bool fresh = true;
        std::optional<Entry>& slot = ring_[next_ % kAhead];
        if (slot.has_value()) fresh = table_->emplace(slot->first, std::move(slot->second));
        slot.emplace(std::move(entry));
        ++next_;
        return fresh;
    }
    bool drain() {
        const std::size_t first = next_ > kAhead ? next_ - kAhead : 0;
        bool fresh = true;
        for (std::size_t i = first; i < next_; ++i) {
            std::optional<Entry>& slot = ring_[i % kAhead];
            if (!table_->emplace(slot->first, std::move(slot->second))) fresh = false;
            slot.reset();
        }
        next_ = 0;
        return fresh;
    }

private:
    Table* table_;
    std::array<std::optional<Entry>, kAhead> ring_{};
    std::size_t next_ = 0;
};

}  // namespace vesk
