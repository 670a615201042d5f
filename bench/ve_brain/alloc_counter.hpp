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
// From now on the allocator keeps freed memory (no trimming, no mappings for
// large blocks), as a long-running editor's heap does: figures then measure the
// code rather than the first touch of fresh pages, which is slow in virtual machines.
void keep_heap_warm() noexcept;

}  // namespace ve_brain_bench
