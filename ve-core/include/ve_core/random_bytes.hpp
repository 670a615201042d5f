#pragma once
// Unpredictable bytes from the system's cryptographic generator, for ids, sign-in
// states and peer keys.
#include <cstdint>
#include <optional>
#include <span>

namespace ve_core {

// Fills `out`; false only when the generator itself fails (then `out` must not be used).
[[nodiscard]] bool random_bytes(std::span<std::uint8_t> out) noexcept;

// A uniform value in [0, bound) by rejection sampling; empty when bound is 0 or the
// generator fails.
std::optional<std::uint64_t> random_below(std::uint64_t bound) noexcept;

}  // namespace ve_core
