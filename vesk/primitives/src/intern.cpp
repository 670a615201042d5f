/*
 * Stores text behind a single word: up to seven bytes are packed into the word itself, while
 * longer text is kept in a process-wide table and shared by reference count. The low two bits tell
 * the forms apart, 1 for inline and 0 for an entry pointer. Copying a shared string raises the
 * count without the lock; dropping one takes the lock when the count shows no other holder, so
 * that the entry can be unlinked. Sweeps free entries that only the table still holds.
 */
#include "vesk/primitives/intern.hpp"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <fmt/format.h>

#include "ve_core/debug_string.hpp"
#include "vesk/primitives/fatal.hpp"
#include "vesk/primitives/hash.hpp"
#include "vesk/primitives/rc.hpp"

namespace vesk {

namespace detail {

// One distinct long text; its bytes follow the header in the same allocation. The
// table's own reference counts as one.
struct alignas(8) InternEntry {
    RefCount count;
    std::uint64_t hash;
    std::size_t len;

    // The count starts at 2, for the table and for the caller of intern, so a sweep triggered by
    // the entry's own insertion keeps it.
    InternEntry(std::uint64_t h, std::size_t n) : count(2), hash(h), len(n) {}
    const char* text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    std::string_view view() const noexcept { return {text(), len}; }
};

}  // namespace detail

namespace {

using detail::InternEntry;

InternEntry* new_entry(std::string_view text, std::uint64_t hash) {
    void* mem = ::operator new(sizeof(InternEntry) + text.size());
    auto* e = new (mem) InternEntry(hash, text.size());
    if (!text.empty()) std::memcpy(reinterpret_cast<char*>(e + 1), text.data(), text.size());
    return e;
}

void free_entry(InternEntry* e) noexcept {
    e->~InternEntry();
    ::operator delete(static_cast<void*>(e));
}

void release_ref(InternEntry* e) noexcept {
    if (e->count.decrement()) free_entry(e);
}

// Open addressing with linear probing over a power-of-two slot array, filled to at most
// half. Its own structure (rather than a standard container) keeps the capacity, and so
// the sweep points, deterministic. Every allocation happens before the table is changed,
// so a failed allocation leaves it consistent; the mutex is never poisoned.
class InternTable {
public:
    // The returned entry already counts one reference for the caller, who gives it back through
    // drop. Search and insertion share one lock, so two threads cannot both add the same text.
    InternEntry* intern(std::string_view text, std::uint64_t hash) {
        std::lock_guard lock(mu_);
        if (len_ > 0) {
            if (InternEntry* found = find(text, hash)) {
                found->count.increment();
                return found;
            }
        }
        // Frees the new entry again if growing the table throws.
        std::unique_ptr<InternEntry, void (*)(InternEntry*)> fresh(new_entry(text, hash), free_entry);
        // Sixteen slots hold eight entries; the ninth doubles the array to 32. The half left empty
        // also guarantees that a probe loop meets an empty slot and stops.
        if (len_ + 1 > capacity()) {
            rehash(slots_.empty() ? 16 : slots_.size() * 2);
        }
        place(Slot{hash, fresh.get()});
        ++len_;
        InternEntry* e = fresh.release();
        if (capacity() >= threshold_) {
            sweep_locked();
            threshold_ *= 2;
        }
        return e;
    }

    void drop(InternEntry* e) noexcept {
        // Other references remain, or the table has already let go, so counting down is enough.
        // Two threads may both read 3 and both take this path, leaving the count at 1; the entry
        // then waits in the table for a later intern to reuse it or a sweep to free it.
        if (e->count.load(std::memory_order_acquire) != 2) {
            release_ref(e);
            return;
        }
        std::lock_guard lock(mu_);
        if (!slots_.empty()) {
            std::size_t mask = slots_.size() - 1;
            for (std::size_t i = e->hash & mask; slots_[i].entry != nullptr; i = (i + 1) & mask) {
                const Slot& s = slots_[i];
                if (s.entry == e || (s.hash == e->hash && s.entry->len == e->len && s.entry->view() == e->view())) {
                    // Saved before erase_at, which may overwrite the slot behind s. The table's
                    // reference belongs to this entry, which can be a different one from e with
                    // equal text.
                    InternEntry* found = s.entry;
                    erase_at(i);
                    --len_;
                    release_ref(found);
                    break;
                }
            }
        }
        // The caller's reference goes last, because the search above still reads e.
        release_ref(e);
        // Capacities are powers of two, so 256 is the smallest that shrinks: at 127 entries
        // fit_slots returns 256 slots, a capacity of 128.
        if (capacity() >= 129 && len_ < capacity() / 2) {
            try {
                rehash(fit_slots(len_));
            } catch (const std::bad_alloc&) {
                // Keep the larger table: shrinking is only an economy.
            }
        }
    }

    void sweep() {
        std::lock_guard lock(mu_);
        sweep_locked();
    }

    InternTableStats stats() {
        std::lock_guard lock(mu_);
        return InternTableStats{len_, capacity(), threshold_, sweeps_};
    }

    std::size_t orphans() {
        std::lock_guard lock(mu_);
        std::size_t n = 0;
        for (const Slot& s : slots_) {
            if (s.entry != nullptr && s.entry->count.load(std::memory_order_acquire) <= 1) ++n;
        }
        return n;
    }

private:
    // The hash sits beside the pointer so that probing and growing never touch entries.
    struct Slot {
        std::uint64_t hash = 0;
        InternEntry* entry = nullptr;
    };

    std::size_t capacity() const noexcept { return slots_.size() / 2; }

    static std::size_t fit_slots(std::size_t entries) noexcept {
        if (entries == 0) return 0;
        std::size_t slots = 16;
        while (slots / 2 < entries) slots *= 2;
        return slots;
    }

    // Needs a non-empty slot array, since the mask is taken from its size; intern ensures this by
    // testing len_ first.
    InternEntry* find(std::string_view text, std::uint64_t hash) const noexcept {
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask; slots_[i].entry != nullptr; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.hash == hash && s.entry->len == text.size() && s.entry->view() == text) return s.entry;
        }
        return nullptr;
    }

    void place(Slot slot) noexcept {
        std::size_t mask = slots_.size() - 1;
        std::size_t i = slot.hash & mask;
        while (slots_[i].entry != nullptr) i = (i + 1) & mask;
        slots_[i] = slot;
    }

    // Backward-shift deletion keeps every probe chain unbroken without tombstones.
    void erase_at(std::size_t i) noexcept {
        std::size_t mask = slots_.size() - 1;
        slots_[i] = Slot{};
        std::size_t j = i;
        while (true) {
            j = (j + 1) & mask;
            if (slots_[j].entry == nullptr) return;
            std::size_t home = slots_[j].hash & mask;
            // An entry stays when its home lies after the hole and no further than j, counted
            // around the end of the array. With 16 slots, the hole at 14 and an entry in slot 1,
            // home 15 stays; home 14 must move into the hole, or a probe starting there would stop
            // at the gap.
            bool stays = (i <= j) ? (i < home && home <= j) : (i < home || home <= j);
            if (!stays) {
                slots_[i] = slots_[j];
                slots_[j] = Slot{};
                i = j;
            }
        }
    }

    // The new size must be a power of two with room for the entries, or zero when there are none.
    // Only the first vector allocates, so a throw leaves slots_ as it was.
    void rehash(std::size_t new_slots) {
        std::vector<Slot> fresh(new_slots);
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.swap(fresh);
        for (const Slot& s : old) {
            if (s.entry != nullptr) place(s);
        }
    }

    // Runs with the mutex held. A count of 1 cannot rise meanwhile: with no outside handle left,
    // only intern can hand the entry out, and it needs the same lock.
    void sweep_locked() {
        ++sweeps_;
        std::size_t held_alone = 0;
        for (const Slot& s : slots_) {
            if (s.entry != nullptr && s.entry->count.load(std::memory_order_acquire) <= 1) ++held_alone;
        }
        if (held_alone == 0) return;
        std::vector<Slot> keep;
        keep.reserve(len_);
        std::vector<InternEntry*> drop;
        for (const Slot& s : slots_) {
            if (s.entry == nullptr) continue;
            if (s.entry->count.load(std::memory_order_acquire) <= 1) {
                drop.push_back(s.entry);
            } else {
                keep.push_back(s);
            }
        }
        // Refits when the dropped entries exceed half the kept ones: 60 kept and 31 dropped give
        // 128 slots, while 60 and 30 keep the present size.
        std::size_t new_slots = drop.size() > keep.size() / 2 ? fit_slots(keep.size()) : slots_.size();
        std::vector<Slot> fresh(new_slots);
        // Nothing can fail from here on.
        slots_.swap(fresh);
        for (const Slot& s : keep) place(s);
        len_ = keep.size();
        for (InternEntry* e : drop) release_ref(e);
    }

    std::mutex mu_;
    std::vector<Slot> slots_;
    std::size_t len_ = 0;
    std::uint64_t threshold_ = 65536;
    std::uint64_t sweeps_ = 0;
};

// Made on first use and never destroyed: strings held by other static objects may be
// dropped during exit.
InternTable& table() {
    static InternTable* t = new InternTable();
    return *t;
}

// Takes at most seven bytes, as an eighth would be shifted by 64. The length sits in bits 4 to 7
// and the text starts at bit 8: "ab" gives 0x21, then 0x61 and 0x62 above it, or 0x626121.
std::uint64_t inline_word(std::string_view text) noexcept {
    std::uint64_t w = (static_cast<std::uint64_t>(text.size()) << 4) | 1u;
    for (std::size_t i = 0; i < text.size(); ++i) {
        w |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * (i + 1));
    }
    return w;
}

}  // namespace

InternalString::InternalString(std::string_view text) {
    if (text.size() <= 7) {
        word_ = inline_word(text);
    } else {
        // Entries are aligned to eight bytes, so the low bits of the address are zero and serve as
        // the tag for shared text.
        word_ = reinterpret_cast<std::uint64_t>(table().intern(text, hash_bytes(text)));
    }
}

InternalString InternalString::interned_for_test(std::string_view text) {
    InternalString s;
    s.word_ = reinterpret_cast<std::uint64_t>(table().intern(text, hash_bytes(text)));
    return s;
}

void InternalString::add_ref() const noexcept { entry()->count.increment(); }

void InternalString::drop_shared() noexcept { table().drop(entry()); }

InternalString& InternalString::operator=(const InternalString& other) noexcept {
    if (this != &other) {
        if ((other.word_ & 3u) == 0) other.entry()->count.increment();
        release();
        word_ = other.word_;
    }
    return *this;
}

InternalString& InternalString::operator=(InternalString&& other) noexcept {
    if (this != &other) {
        release();
        word_ = other.word_;
        // The reference travels with the word; other must forget it, or it would be dropped twice.
        other.word_ = kEmptyWord;
    }
    return *this;
}

void InternalString::release() noexcept {
    if ((word_ & 3u) == 0) {
        table().drop(entry());
    }
    word_ = kEmptyWord;
}

// An inline view points into this object's own word, so it must not outlive the string or a change
// to it. A shared view lasts as long as some reference keeps the entry.
std::string_view InternalString::as_str() const {
    switch (word_ & 3u) {
        case 1: {
            std::size_t n = (word_ >> 4) & 0xF;
            VESK_CHECK(n <= 7 && (word_ & 0xC) == 0, "InternalString inline length above 7");
            return std::string_view(reinterpret_cast<const char*>(&word_) + 1, n);
        }
        case 0: return entry()->view();
        default: fatal("InternalString word carries an unused tag");
    }
}

// Includes the table's reference, so a text in the table with a single handle reads 2.
std::optional<std::uint64_t> InternalString::shared_count() const noexcept {
    if ((word_ & 3u) != 0) return std::nullopt;
    return entry()->count.load(std::memory_order_acquire);
}

std::size_t InternalString::hash() const noexcept {
    if ((word_ & 3u) == 0) return entry()->hash;
    return hash_bytes(reinterpret_cast<const char*>(&word_) + 1, (word_ >> 4) & 7);
}

std::strong_ordering InternalString::compare_bytes(std::string_view a, std::string_view b) noexcept {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    // An empty view may hold a null pointer, which memcmp must not get. Equal prefixes fall
    // through to the length, so "ab" sorts before "abc".
    int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.size() <=> b.size();
}

std::string to_string(const InternalString& s) { return std::string(s.as_str()); }

std::string debug_string(const InternalString& s) {
    std::string out = "InternalString(";
    ve_core::append_debug_quoted(out, s.as_str());
    out.push_back(')');
    return out;
}

InternTableStats intern_table_stats() { return table().stats(); }
void intern_table_sweep() { table().sweep(); }
std::size_t intern_table_orphans() { return table().orphans(); }

}  // namespace vesk
