#pragma once
// Counts heap allocations of the benchmark process (global operator new is replaced
// in allocation_counter.cpp; link kestrova_bench_allocations), so benchmarks can report allocations per operation.
#include <cstdint>

namespace kestrova::bench {

std::uint64_t allocation_count() noexcept;

}  // namespace kestrova::bench
