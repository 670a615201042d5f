/*
 * Replaces the program's global new and delete with versions built on malloc and free, and records
 * the largest request made while at least one AllocationWatch exists. Every replaced new goes
 * through allocate, which consults two atomics shared by the whole process, so requests from any
 * thread count. Constructing a watch resets the maximum, also for a watch that is already alive.
 */
#include "counting_allocator.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int> watchers{0};
std::atomic<std::size_t> largest_seen{0};

void* allocate(std::size_t n) {
    if (watchers.load(std::memory_order_relaxed) > 0) {
        std::size_t prev = largest_seen.load(std::memory_order_relaxed);
        // A failed exchange reloads prev, so the loop ends once n is stored or another thread has
        // recorded something at least as large.
        while (n > prev && !largest_seen.compare_exchange_weak(prev, n, std::memory_order_relaxed)) {
        }
    }
    // malloc(0) may return null, which would look like exhaustion, so an empty request asks for
    // one byte.
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace ve_collab_test {

AllocationWatch::AllocationWatch() {
    largest_seen.store(0);
    watchers.fetch_add(1);
}

AllocationWatch::~AllocationWatch() { watchers.fetch_sub(1); }

std::size_t AllocationWatch::largest() const { return largest_seen.load(); }

}  // namespace ve_collab_test

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
