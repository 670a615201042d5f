/*
 * Routes the global new and delete operators through malloc, aligned_alloc and free while keeping
 * three process-wide counters. Blocks are added and subtracted by their malloc_usable_size, so the
 * live figure balances even when delete is given no size. Memory taken from malloc directly is not
 * counted.
 */
#include "allocation_counter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> g_allocations{0};
// Bytes of the blocks handed out and not yet freed, as the allocator sized
// them, and the highest such figure since the last reset.
std::atomic<std::uint64_t> g_live_bytes{0};
std::atomic<std::uint64_t> g_peak_bytes{0};

void* counted(void* p) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t size = malloc_usable_size(p);
    const std::uint64_t live = g_live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
    std::uint64_t peak = g_peak_bytes.load(std::memory_order_relaxed);
    // A failed exchange reloads the peak, so the loop ends once the stored value is at least this
    // one. With live 500 and peak 400, another thread storing 600 makes the exchange fail and the
    // loop stop.
    while (live > peak && !g_peak_bytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    return p;
}

void* counted_alloc(std::size_t size) {
    // malloc(0) may return null, which would look like a failure here.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return counted(p);
    throw std::bad_alloc();
}

void* counted_aligned_alloc(std::size_t size, std::align_val_t align) {
    auto a = static_cast<std::size_t>(align);
    // Rounds up to a multiple of the alignment for aligned_alloc: 100 bytes at 64 become 128.
    std::size_t rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded)) return counted(p);
    throw std::bad_alloc();
}

void counted_free(void* p) noexcept {
    if (p == nullptr) return;
    // The size must be read before the block is freed.
    g_live_bytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
}  // namespace

std::uint64_t kestrova::bench::allocation_count() noexcept { return g_allocations.load(std::memory_order_relaxed); }

std::uint64_t kestrova::bench::live_bytes() noexcept { return g_live_bytes.load(std::memory_order_relaxed); }

std::uint64_t kestrova::bench::reset_peak_bytes() noexcept {
    const std::uint64_t live = live_bytes();
    g_peak_bytes.store(live, std::memory_order_relaxed);
    return live;
}

std::uint64_t kestrova::bench::peak_bytes() noexcept { return g_peak_bytes.load(std::memory_order_relaxed); }

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_aligned_alloc(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_aligned_alloc(size, a); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
