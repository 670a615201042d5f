#pragma once
// The BLAKE3 work that SIMD code speeds up, behind one table per instruction
// set; the hasher picks one table at run time.
#include <cstddef>
#include <cstdint>

namespace ve_core::blake3_detail {

struct Kernels {
    const char* name;
    // Inputs hashed side by side in one pass of the wide code.
    std::size_t degree;
    // The chaining values (8 words each, in order) of `count` whole chunks at
    // `data`, the first one numbered `counter`; none of them is the root.
    void (*chunks)(const std::uint8_t* data, std::size_t count, std::uint64_t counter, std::uint32_t* cvs) noexcept;
    // The chaining values of `count` parents whose children lie pairwise in
    // `children` (16 words per parent); none of them is the root.
    void (*parents)(const std::uint32_t* children, std::size_t count, std::uint32_t* cvs) noexcept;
};

// One compression of a 64-byte block; keeps the chaining value in `cv`. Every
// path runs this plain code for compressions that cannot go side by side: its
// steps form one chain of dependent operations, and vector rows that take the
// four columns at once add shuffles to that chain and measured slower.
void portable_compress(std::uint32_t cv[8], const std::uint8_t* block, std::uint64_t counter, std::uint32_t length,
                       std::uint32_t flags) noexcept;

extern const Kernels portable_kernels;
#if defined(__x86_64__)
extern const Kernels sse41_kernels;
extern const Kernels avx2_kernels;
extern const Kernels avx512_kernels;
#endif

}  // namespace ve_core::blake3_detail
