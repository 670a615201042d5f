/*
 * Replaces the global operator new and delete so that heap use of the whole process passes through
 * allocate() and release(), which keep shared atomic tallies. The functions in ve_brain_bench
 * read, reset or switch those tallies. Relaxed ordering is enough because each tally is a number
 * of its own and orders no other memory.
 */
#include "alloc_counter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> count{0};
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> watch_size{0};
std::atomic<std::uint64_t> watched{0};
std::atomic<bool> counting{true};

void* allocate(std::size_t size) {
    // malloc(0) may return null, which would look like a failure here, so an empty request takes
    // one byte.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    if (!counting.load(std::memory_order_relaxed)) return p;
    count.fetch_add(1, std::memory_order_relaxed);
    // Adds the block's usable size, not the requested one, because release() can ask for the same
    // figure again from the pointer alone.
    const std::size_t now = live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::size_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once this value is stored or another thread
    // has stored a peak at least as high.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    const std::size_t w = watch_size.load(std::memory_order_relaxed);
    // Zero means no watch; without that test every allocation would match.
    if (w != 0 && size >= w) watched.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void release(void* p) noexcept {
    if (!p) return;
    if (!counting.load(std::memory_order_relaxed)) {
        std::free(p);
        return;
    }
    // Must run before free(), as the size can't be asked of a freed block.
    live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// g++ takes the replaced pair for a mismatch of new and free; they do match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { release(p); }
// The size argument is ignored; release() measures the block itself, as allocate() did.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
#pragma GCC diagnostic pop

namespace ve_brain_bench {

std::uint64_t allocation_count() noexcept { return count.load(std::memory_order_relaxed); }
std::size_t live_bytes() noexcept { return live.load(std::memory_order_relaxed); }
std::size_t peak_live_bytes() noexcept { return peak.load(std::memory_order_relaxed); }
void reset_peak() noexcept { peak.store(live.load(std::memory_order_relaxed), std::memory_order_relaxed); }
void watch_allocations_of(std::size_t size) noexcept {
    watch_size.store(size, std::memory_order_relaxed);
    watched.store(0, std::memory_order_relaxed);
}
void count_allocations(bool on) noexcept { counting.store(on, std::memory_order_relaxed); }
std::uint64_t watched_allocations() noexcept { return watched.load(std::memory_order_relaxed); }
void keep_heap_warm() noexcept {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
}

}  // namespace ve_brain_bench
