#pragma once
// The engine's fast non-cryptographic hash for its own tables (intern table, value
// maps, id maps). Not stable across versions: never written to bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vesk {

inline std::uint64_t hash_mix(std::uint64_t a, std::uint64_t b) noexcept {
    __uint128_t r = static_cast<__uint128_t>(a ^ 0x2d358dccaa6c78a5ull) * (b ^ 0x8bb84b93962eacc9ull);
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

inline std::uint64_t hash_bytes(const void* data, std::size_t len) noexcept {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ len;
    while (len >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = hash_mix(h, w);
        p += 8;
        len -= 8;
    }
    std::uint64_t tail = 0;
    for (std::size_t i = 0; i < len; ++i) {
        tail |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    }
    return hash_mix(h, tail ^ 0xa0761d6478bd642full);
}

inline std::uint64_t hash_bytes(std::string_view text) noexcept { return hash_bytes(text.data(), text.size()); }

// Hash functor for string-keyed maps (value maps): hashes bytes, accepts views.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return hash_bytes(s); }
};

}  // namespace vesk
