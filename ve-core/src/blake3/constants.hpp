#pragma once
// The fixed numbers of BLAKE3 shared by the portable code and the wide code.
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace ve_core::blake3_detail {

inline constexpr std::size_t block_size = 64;
inline constexpr std::size_t chunk_size = 1024;
inline constexpr std::size_t blocks_per_chunk = chunk_size / block_size;

inline constexpr std::uint32_t chunk_start = 1u << 0;
inline constexpr std::uint32_t chunk_end = 1u << 1;
inline constexpr std::uint32_t parent_node = 1u << 2;
inline constexpr std::uint32_t root_node = 1u << 3;

inline constexpr std::uint32_t iv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                        0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Which message word each of the seven rounds reads at each position: the
// first round reads them in order, every later one applies the fixed
// permutation to the round before.
inline constexpr auto schedule = [] {
    constexpr std::uint8_t permutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
    std::array<std::array<std::uint8_t, 16>, 7> s{};
    for (std::uint8_t i = 0; i < 16; ++i) s[0][i] = i;
    for (std::size_t r = 1; r < 7; ++r) {
        for (std::size_t i = 0; i < 16; ++i) s[r][i] = s[r - 1][permutation[i]];
    }
    return s;
}();

// Calls `round` with each round number in turn, as a constant the round can
// pick its schedule row with. Always inlined: out of line, the state of the
// compression would pass through memory on every call.
template <typename Round>
inline __attribute__((always_inline)) void seven_rounds(Round&& round) noexcept {
    [&]<std::size_t... R>(std::index_sequence<R...>) __attribute__((always_inline)) {
        (round(std::integral_constant<std::size_t, R>{}), ...);
    }(std::make_index_sequence<schedule.size()>{});
}

}  // namespace ve_core::blake3_detail
