// BLAKE3 for CPUs with AVX-512: 16 inputs side by side. Compiled with this
// set's target flags alone; only called after the CPU is seen to have it.
#if defined(__x86_64__)
#define VE_BLAKE3_LANES 16
#include "wide.hpp"

namespace ve_core::blake3_detail {
const Kernels avx512_kernels = {"AVX-512", lanes, chunks_wide, parents_wide};
}  // namespace ve_core::blake3_detail
#endif
