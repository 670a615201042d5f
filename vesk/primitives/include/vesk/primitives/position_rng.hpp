#pragma once
// The generator of the random tail bytes of sibling keys: the ChaCha keystream with
// 12 rounds, a 64-bit block counter (state words 12-13) and a 64-bit stream number
// (words 14-15). Every tree state starts from the same fixed key, so the same
// requests draw the same bytes on every peer and in every build.
#include <array>
#include <cstdint>

namespace vesk {

class PositionRng {
public:
    using Key = std::array<std::uint8_t, 32>;

    // The key every tree state uses: the bytes 0x00, 0x01, ..., 0x1F.
    static constexpr Key default_key() noexcept {
        Key k{};
        for (std::uint8_t i = 0; i < 32; ++i) k[i] = i;
        return k;
    }

    // Fixed key, stream 0, block 0, 12 rounds.
    PositionRng() noexcept : PositionRng(default_key(), 0, 0, 12) {}
    // Any key, stream, first block and (even) round count: the core is checked against
    // the 20-round reference vector through this constructor.
    PositionRng(const Key& key, std::uint64_t stream, std::uint64_t first_block, int rounds) noexcept;

    // The next 32-bit word of the keystream.
    std::uint32_t next_u32() noexcept;

    // The 16 output words of one block of the given initial state.
    static std::array<std::uint32_t, 16> block(const std::array<std::uint32_t, 16>& input, int rounds) noexcept;

private:
    void refill() noexcept;

    std::array<std::uint32_t, 16> state_{};
    std::array<std::uint32_t, 16> buffer_{};
    std::uint8_t used_ = 16;
    std::uint8_t rounds_ = 12;
};

}  // namespace vesk
