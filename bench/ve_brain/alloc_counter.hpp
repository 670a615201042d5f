#pragma once
// Heap accounting of the benchmark process (global operator new is replaced in
// alloc_counter.cpp): allocation count, bytes live and the peak of live bytes.
#include <cstddef>
#include <cstdint>

namespace ve_brain_bench {

std::uint64_t allocation_count() noexcept;
std::size_t live_bytes() noexcept;
std::size_t peak_live_bytes() noexcept;
// Starts a new peak from the bytes live now.
void reset_peak() noexcept;
// Allocations of at least `size` bytes since the last call (the copies of a large text).
void watch_allocations_of(std::size_t size) noexcept;
std::uint64_t watched_allocations() noexcept;
// Turns the accounting off (and on again) for benchmarks that time many small
// calls: the shared counters would otherwise cost more than the code measured.
// Memory taken while it is off is also given back while it is off.
void count_allocations(bool on) noexcept;

// Keeps the accounting off for one scope.
class UncountedScope {
public:
    UncountedScope() noexcept { count_allocations(false); }
    ~UncountedScope() { count_allocations(true); }
    UncountedScope(const UncountedScope&) = delete;
    UncountedScope& operator=(const UncountedScope&) = delete;
};
// From now on the allocator keeps freed memory (no trimming, no mappings for
// large blocks), as a long-running editor's heap does: figures then measure the
// code rather than the first touch of fresh pages, which is slow in virtual machines.
void keep_heap_warm() noexcept;

}  // namespace ve_brain_bench
