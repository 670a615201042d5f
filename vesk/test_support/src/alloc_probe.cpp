/*
 * Replaces the global operator new and delete so that each block they hand out is measured and
 * counted in process-wide atomics, and its size is taken off the live total when it is freed.
 * AllocProbe has no state of its own: its constructor resets the shared counters and records the
 * live total as the base that later readings are compared with. A second probe therefore restarts
 * the readings of the first, and allocations by other threads count too.
 */
#include "vesk_test/alloc_probe.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> g_count{0};
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
std::atomic<std::size_t> g_largest{0};
std::atomic<std::size_t> g_base{0};

// The size is what malloc really reserved, which can exceed the request. release() reads the same
// figure, so the two cancel out in g_live without storing a size per block.
void note(void* p) {
    std::size_t n = malloc_usable_size(p);
    g_count.fetch_add(1, std::memory_order_relaxed);
    std::size_t live = g_live.fetch_add(n, std::memory_order_relaxed) + n;
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `peak`, so the loop ends once this value is stored or another
    // thread has stored one at least as high.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    std::size_t largest = g_largest.load(std::memory_order_relaxed);
    while (n > largest && !g_largest.compare_exchange_weak(largest, n, std::memory_order_relaxed)) {
    }
}

void* counted(std::size_t size) {
    // malloc(0) may return null, which would be taken for exhausted memory, while operator new
    // must return a non-null pointer even for size 0.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    note(p);
    return p;
}

void* counted_aligned(std::size_t size, std::align_val_t align) {
    auto a = static_cast<std::size_t>(align);
    // Rounds up to a multiple of the alignment for aligned_alloc: size 100 with alignment 64 gives
    // 163 / 64 * 64 = 128. Size 0 rounds to 0 and is replaced by one full alignment unit below.
    std::size_t rounded = (size + a - 1) / a * a;
    void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded);
    if (p == nullptr) throw std::bad_alloc();
    note(p);
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    // The size must be read before the block is freed.
    g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
}  // namespace

namespace vesk::testing {

AllocProbe::AllocProbe() {
    g_count.store(0);
    g_largest.store(0);
    // Base and peak start from one reading, so peak_bytes() begins at 0.
    std::size_t live = g_live.load();
    g_base.store(live);
    g_peak.store(live);
}
std::uint64_t AllocProbe::allocations() const { return g_count.load(); }
std::size_t AllocProbe::largest() const { return g_largest.load(); }
std::size_t AllocProbe::peak_bytes() const {
    std::size_t peak = g_peak.load();
    std::size_t base = g_base.load();
    return peak > base ? peak - base : 0;
}

std::size_t AllocProbe::live_bytes() const {
    std::size_t live = g_live.load();
    std::size_t base = g_base.load();
    // Freeing blocks older than the probe can bring the live total below the base, where the
    // unsigned subtraction would wrap.
    return live > base ? live - base : 0;
}

}  // namespace vesk::testing

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_aligned(size, a); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
// The non-throwing forms too (the standard library's temporary buffers use
// them), so every block this process frees came from the same allocator.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // counted() reports failure by throwing, and an exception leaving this noexcept function would
    // end the process.
    try {
        return counted(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    try {
        return counted_aligned(size, a);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    try {
        return counted_aligned(size, a);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
