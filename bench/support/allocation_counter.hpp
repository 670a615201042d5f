#pragma once
// Counts heap allocations of the benchmark process (global operator new is replaced
// in alloc_counter.cpp), so benchmarks can report allocations per operation.
#include <cstdint>

namespace vesk::bench {

std::uint64_t allocation_count() noexcept;

}  // namespace vesk::bench
