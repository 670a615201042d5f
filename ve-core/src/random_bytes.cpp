#include "ve_core/random_bytes.hpp"

#include <climits>
#include <cstring>

#include <openssl/rand.h>

namespace ve_core {

bool random_bytes(std::span<std::uint8_t> out) noexcept {
    std::size_t done = 0;
    while (done < out.size()) {
        std::size_t chunk = out.size() - done;
        if (chunk > static_cast<std::size_t>(INT_MAX)) chunk = INT_MAX;
        if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) return false;
        done += chunk;
    }
    return true;
}

std::optional<std::uint64_t> random_below(std::uint64_t bound) noexcept {
    if (bound == 0) return std::nullopt;
    // Values at or above the largest multiple of `bound` would make low results
    // more likely; draw again instead.
    const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound + 1) % bound;
    for (;;) {
        std::uint8_t buf[8];
        if (!random_bytes(buf)) return std::nullopt;
        std::uint64_t v = 0;
        std::memcpy(&v, buf, sizeof v);
        if (v <= limit) return v % bound;
    }
}

}  // namespace ve_core
