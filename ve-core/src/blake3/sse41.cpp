// BLAKE3 for CPUs with SSE4.1: 4 inputs side by side. Compiled with this
// set's target flags alone; only called after the CPU is seen to have it.
#if defined(__x86_64__)
#define VE_BLAKE3_LANES 4
#include "wide.hpp"

namespace ve_core::blake3_detail {
const Kernels sse41_kernels = {"SSE4.1", lanes, chunks_wide, parents_wide};
}  // namespace ve_core::blake3_detail
#endif
