#pragma once
// Bytes that do not compress, the same on every run (a fixed-seed xorshift), to
// stand in for encoded audio and video.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrova_bench {

inline std::vector<std::uint8_t> noise_bytes(std::size_t size) {
    std::vector<std::uint8_t> v(size);
    std::uint32_t x = 2463534242u;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return v;
}

}  // namespace kestrova_bench
