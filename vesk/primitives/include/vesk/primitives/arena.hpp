#pragma once
// A table of slots that owns values of one type and hands out generation-checked
// handles. Entries live in pages that never move, so an insertion never moves
// another value: a reference from get() survives later insertions. Each page is
// twice the size of the one before (the first holds about 256 bytes), so a large
// table is a few large blocks (large_block: few page faults, one call to free each)
// while a small one stays small. A page is taken as raw memory and each slot is constructed
// when it is first handed out: a tree of a few nodes never writes (or faults in) the
// rest of its page.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vesk/primitives/fatal.hpp"
#include "vesk/primitives/format.hpp"
#include "vesk/primitives/large_block.hpp"
#include "vesk/primitives/page_pool.hpp"
#include "vesk/primitives/prefetch.hpp"

namespace vesk {

// A handle: the slot and the generation of the value it was issued for (never 0).
struct Index {
    std::uint32_t slot = 0;
    std::uint32_t generation = 0;

    friend constexpr bool operator==(const Index&, const Index&) = default;
    friend constexpr auto operator<=>(const Index&, const Index&) = default;
};

inline std::string debug_string(const Index& i) {
    return fmt::format("Index {{ slot: {}, generation: {} }}", i.slot, i.generation);
}
inline std::string to_string(const Index& i) { return debug_string(i); }

inline constexpr std::size_t kFirstPageBytes = 256;

template <class T>
class Arena {
    struct Entry {
        std::optional<T> value;
        std::uint32_t generation = 0;
        std::uint32_t next_free = 0;
    };

public:
    // Slots of the first page (about 256 bytes of them, at least one); page p holds
    // kPageSize << p. A document holds thousands of small containers, each with its own
    // tables, so the first page must cost what a few entries cost.
    static constexpr std::uint32_t kPageSize =
        static_cast<std::uint32_t>(std::bit_floor(std::max<std::size_t>(1, kFirstPageBytes / sizeof(Entry))));

    Arena() = default;
    // Pages come from `pool` and go back to it (none: from the system).
    explicit Arena(std::shared_ptr<PagePool> pool) noexcept : pool_(std::move(pool)) {}
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    Arena(Arena&& o) noexcept
        : pool_(std::move(o.pool_)),
          pages_(std::move(o.pages_)),
          built_(std::exchange(o.built_, 0)),
          storage_len_(std::exchange(o.storage_len_, 0)),
          len_(std::exchange(o.len_, 0)),
          first_free_(std::exchange(o.first_free_, 0)) {
        o.pages_.clear();
    }
    Arena& operator=(Arena&& o) noexcept {
        if (this != &o) {
            destroy_entries();
            free_pages();
            pool_ = std::move(o.pool_);
            pages_ = std::move(o.pages_);
            o.pages_.clear();
            built_ = std::exchange(o.built_, 0);
            storage_len_ = std::exchange(o.storage_len_, 0);
            len_ = std::exchange(o.len_, 0);
            first_free_ = std::exchange(o.first_free_, 0);
        }
        return *this;
    }
    ~Arena() {
        destroy_entries();
        free_pages();
    }

    Index insert(T value) {
        if (len_ == 0xFFFFFFFFu) fatal("Cannot insert more than u32::MAX elements into Arena");
        if (first_free_ != 0) {
            std::uint64_t s = first_free_ - 1u;
            if (s >= storage_len_) fatal("first_free pointed past the end of the arena's storage");
            Entry& e = entry(s);
            if (e.value.has_value()) fatal("first_free pointed to an occupied entry");
            std::uint32_t generation = e.generation == 0xFFFFFFFFu ? 1u : e.generation + 1u;
            e.value.emplace(std::move(value));
            first_free_ = e.next_free;
            e.generation = generation;
            e.next_free = 0;
            ++len_;
            return Index{static_cast<std::uint32_t>(s), generation};
        }
        std::uint64_t s = storage_len_;
        if (s > 0xFFFFFFFFu) fatal("Arena storage exceeded what can be represented by a u32");
        if (s > built_) fatal("Arena storage ran past its constructed slots");
        if (s == built_) {
            if (page_of(s).first >= pages_.size()) {
                pages_.reserve(pages_.size() + 1);  // so the push below cannot throw and leak the page
                pages_.push_back(new_page(pages_.size()));
            }
            // Default- (not value-) initialised: the value's storage is not zeroed.
            ::new (static_cast<void*>(&entry(s))) Entry;
            ++built_;
        }
        Entry& e = entry(s);
        e.value.emplace(std::move(value));
        e.generation = 1;
        ++storage_len_;
        ++len_;
        return Index{static_cast<std::uint32_t>(s), 1};
    }

    std::optional<T> remove(Index i) {
        Entry* e = resolve(i);
        if (e == nullptr) return std::nullopt;
        if (i.slot == 0xFFFFFFFFu) fatal("u32 overflowed calculating free pointer from u32");
        std::optional<T> out(std::move(*e->value));
        e->value.reset();
        e->next_free = first_free_;
        first_free_ = i.slot + 1u;
        VESK_CHECK(len_ > 0, "Arena length fell below zero");
        --len_;
        return out;
    }

    // Inline with resolve: a tree walk looks up a node per level.
    [[gnu::always_inline]] T* get(Index i) noexcept {
        Entry* e = resolve(i);
        return e != nullptr ? &*e->value : nullptr;
    }
    [[gnu::always_inline]] const T* get(Index i) const noexcept {
        const Entry* e = resolve(i);
        return e != nullptr ? &*e->value : nullptr;
    }
    T* get_mut(Index i) noexcept { return get(i); }
    // Starts loading every cache line of the slot: a value larger than a line is then
    // read in one wait instead of one per line (its presence flag sits after it).
    void prefetch(Index i) const noexcept {
        if (i.slot >= built_) return;
        const auto* p = reinterpret_cast<const char*>(&entry(i.slot));
        for (std::size_t off = 0; off < sizeof(Entry); off += 64) prefetch_read(p + off);
        prefetch_read(p + sizeof(Entry) - 1);
    }
    bool contains(Index i) const noexcept { return resolve(i) != nullptr; }

    std::pair<T*, T*> get2_mut(Index a, Index b) {
        if (a == b) fatal("Arena::get2_mut is called with two identical indices");
        if (a.slot == b.slot) {
            if (T* x = get(a)) return {x, nullptr};
            return {nullptr, get(b)};
        }
        return {get(a), get(b)};
    }

    std::uint32_t len() const noexcept { return len_; }
    std::uint64_t slot_count() const noexcept { return storage_len_; }

    // Test hooks: move the counters near their limits without allocating billions.
    void set_len_for_test(std::uint32_t len) noexcept { len_ = len; }
    void set_storage_len_for_test(std::uint64_t n) noexcept { storage_len_ = n; }
    void set_slot_generation_for_test(std::uint32_t slot, std::uint32_t generation) {
        VESK_CHECK(slot < built_, "Arena test hook named a slot never handed out");
        entry(slot).generation = generation;
    }

    // Visits every live value (slot order).
    template <class F>
    void for_each(F&& f) const {
        for (std::uint64_t s = 0; s < storage_len_ && s < built_; ++s) {
            const Entry& e = entry(s);
            if (e.value.has_value()) f(Index{static_cast<std::uint32_t>(s), e.generation}, *e.value);
        }
    }

private:
    // Raw storage for the entries of page p; only the arena constructs and destroys them.
    static std::size_t page_bytes(std::size_t p) noexcept { return sizeof(Entry) * (std::size_t{kPageSize} << p); }
    Entry* new_page(std::size_t p) {
        if (pool_) return static_cast<Entry*>(pool_->allocate(page_bytes(p), alignof(Entry)));
        return static_cast<Entry*>(large_block::allocate(page_bytes(p), alignof(Entry)));
    }
    void free_pages() noexcept {
        for (std::size_t p = 0; p < pages_.size(); ++p) {
            if (pool_) {
                pool_->release(pages_[p], page_bytes(p), alignof(Entry));
            } else {
                large_block::release(pages_[p], page_bytes(p), alignof(Entry));
            }
        }
        pages_.clear();
    }

    void destroy_entries() noexcept {
        if constexpr (!std::is_trivially_destructible_v<Entry>) {
            for (std::uint64_t s = 0; s < built_; ++s) entry(s).~Entry();
        }
        built_ = 0;
    }

    // (page, slot within it): slot s + kPageSize lies in [kPageSize << p, kPageSize << (p + 1)).
    static std::pair<std::size_t, std::size_t> page_of(std::uint64_t s) noexcept {
        const std::uint64_t t = s + kPageSize;
        const auto p = static_cast<std::size_t>(std::bit_width(t) - 1 - std::countr_zero(kPageSize));
        return {p, static_cast<std::size_t>(t - (std::uint64_t{kPageSize} << p))};
    }
    Entry& entry(std::uint64_t s) noexcept {
        const auto [p, i] = page_of(s);
        return pages_[p][i];
    }
    const Entry& entry(std::uint64_t s) const noexcept {
        const auto [p, i] = page_of(s);
        return pages_[p][i];
    }

    // Slots past built_ hold no object yet; every slot below it does (at most
    // storage_len_ + 1 of them, when a value's constructor threw).
    [[gnu::always_inline]] Entry* resolve(Index i) noexcept {
        if (i.slot >= built_) return nullptr;
        Entry& e = entry(i.slot);
        return e.value.has_value() && e.generation == i.generation ? &e : nullptr;
    }
    [[gnu::always_inline]] const Entry* resolve(Index i) const noexcept {
        return const_cast<Arena*>(this)->resolve(i);
    }

    std::shared_ptr<PagePool> pool_;
    std::vector<Entry*> pages_;
    std::uint64_t built_ = 0;
    std::uint64_t storage_len_ = 0;
    std::uint32_t len_ = 0;
    std::uint32_t first_free_ = 0;
};

}  // namespace vesk

VESK_FORMATTER(vesk::Index);
