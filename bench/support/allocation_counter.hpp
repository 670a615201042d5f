#pragma once
// Counts heap allocations of the benchmark process (global operator new is replaced
// in allocation_counter.cpp; link kestrova_bench_allocations), so benchmarks can report
// allocations per operation and the peak of the heap that operator new holds.
#include <cstdint>

namespace kestrova::bench {

std::uint64_t allocation_count() noexcept;

// Bytes held through operator new now (as the allocator sized the blocks).
std::uint64_t live_bytes() noexcept;
// Starts a new peak measurement and gives the bytes held at its start.
std::uint64_t reset_peak_bytes() noexcept;
// The most bytes held at once since the last reset.
std::uint64_t peak_bytes() noexcept;

}  // namespace kestrova::bench
