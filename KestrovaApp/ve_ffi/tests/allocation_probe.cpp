/*
 * Replaces the program's global operator new to record the largest size requested since the last
 * reset, which lets a test check that bad input causes no huge allocation.
 */
#include "allocation_probe.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> largest{0};
}

namespace kestrova::ve_ffi::test {

void start_allocation_probe() { largest.store(0); }
std::size_t largest_allocation_since_start() { return largest.load(); }

}  // namespace kestrova::ve_ffi::test

// Replacements of the global allocation functions, on malloc and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    std::size_t seen = largest.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once another thread has stored a size at
    // least as large.
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    // malloc may return null for zero bytes, which would look like a failure.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
