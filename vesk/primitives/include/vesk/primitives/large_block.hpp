#pragma once
// Memory for the large arrays of big states (id tables, tree pages). A block of 2 MiB
// or more is mapped on its own, aligned to 2 MiB and advised for huge pages: a table of
// many megabytes then costs a few page faults instead of one per 4 KiB, which is what
// building a large state from a payload spends most of its time on, and is given back
// in one call when freed. Smaller blocks come from the heap as usual.
#include <cstddef>
#include <new>

namespace vesk::large_block {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// `align` is at most a page (4 KiB); a failure throws std::bad_alloc like new.
void* allocate(std::size_t bytes, std::size_t align);
// `bytes` and `align` as given to allocate.
void release(void* p, std::size_t bytes, std::size_t align) noexcept;

}  // namespace vesk::large_block

namespace vesk {

// A standard allocator over large_block, for vectors that may grow to megabytes.
template <class T>
struct LargeBlockAllocator {
    using value_type = T;

    LargeBlockAllocator() noexcept = default;
    template <class U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(large_block::allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { large_block::release(p, n * sizeof(T), alignof(T)); }

    template <class U>
    friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator<U>&) noexcept {
        return true;
    }
};

}  // namespace vesk
