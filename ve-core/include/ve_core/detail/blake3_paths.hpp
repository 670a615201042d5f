#pragma once
// The instruction sets BLAKE3 can run on, for tests and benchmarks that run
// each one in turn. The product never needs these: the best one the CPU has
// is chosen once, on first use.
#include <optional>
#include <string_view>

namespace ve_core::detail {

enum class Blake3Path { Portable, Sse41, Avx2, Avx512 };

inline constexpr Blake3Path blake3_paths[] = {Blake3Path::Portable, Blake3Path::Sse41, Blake3Path::Avx2,
                                              Blake3Path::Avx512};

std::string_view blake3_path_name(Blake3Path path) noexcept;

// Whether this build holds the path and this CPU can run it.
bool blake3_path_available(Blake3Path path) noexcept;

// The path every hash uses from now on, or the CPU's best again on nullopt.
// Returns false, changing nothing, when the path is not available.
bool blake3_force_path(std::optional<Blake3Path> path) noexcept;

// The path hashes use now.
Blake3Path blake3_current_path() noexcept;

}  // namespace ve_core::detail
