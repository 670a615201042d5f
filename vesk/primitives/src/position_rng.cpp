/*
 * Generates ChaCha words that depend only on the key, stream, block number and round count, so a
 * given block can be reached without producing those before it. The constructor lays out the
 * sixteen-word state, refill turns it into a block and steps the counter, and next_u32 hands out
 * the words one by one.
 */
#include "vesk/primitives/position_rng.hpp"

namespace vesk {
namespace {

constexpr std::uint32_t rotl(std::uint32_t v, int c) noexcept { return (v << c) | (v >> (32 - c)); }

constexpr void quarter(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) noexcept {
    x[a] += x[b]; x[d] ^= x[a]; x[d] = rotl(x[d], 16);
    x[c] += x[d]; x[b] ^= x[c]; x[b] = rotl(x[b], 12);
    x[a] += x[b]; x[d] ^= x[a]; x[d] = rotl(x[d], 8);
    x[c] += x[d]; x[b] ^= x[c]; x[b] = rotl(x[b], 7);
}

std::uint32_t load_le(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

PositionRng::PositionRng(const Key& key, std::uint64_t stream, std::uint64_t first_block, int rounds) noexcept
    : rounds_(static_cast<std::uint8_t>(rounds)) {
    // "expand 32-byte k"
    state_[0] = 0x61707865;
    state_[1] = 0x3320646e;
    state_[2] = 0x79622d32;
    state_[3] = 0x6b206574;
    // The key is read as little-endian words, so the output does not depend on the host's byte
    // order.
    for (int i = 0; i < 8; ++i) state_[4 + i] = load_le(key.data() + 4 * i);
    state_[12] = static_cast<std::uint32_t>(first_block);
    state_[13] = static_cast<std::uint32_t>(first_block >> 32);
    state_[14] = static_cast<std::uint32_t>(stream);
    state_[15] = static_cast<std::uint32_t>(stream >> 32);
}

std::array<std::uint32_t, 16> PositionRng::block(const std::array<std::uint32_t, 16>& input, int rounds) noexcept {
    std::array<std::uint32_t, 16> x = input;
    // Each pass does two rounds, first on the columns and then on the diagonals, so an odd count
    // is carried up to the next even one.
    for (int r = 0; r < rounds; r += 2) {
        quarter(x, 0, 4, 8, 12);
        quarter(x, 1, 5, 9, 13);
        quarter(x, 2, 6, 10, 14);
        quarter(x, 3, 7, 11, 15);
        quarter(x, 0, 5, 10, 15);
        quarter(x, 1, 6, 11, 12);
        quarter(x, 2, 7, 8, 13);
        quarter(x, 3, 4, 9, 14);
    }
    // Without adding the input back, the rounds could be run in reverse and the key recovered from
    // the output.
    for (int i = 0; i < 16; ++i) x[i] += input[i];
    return x;
}

void PositionRng::refill() noexcept {
    buffer_ = block(state_, rounds_);
    // The 64-bit block counter spans words 12 and 13.
    if (++state_[12] == 0) ++state_[13];
    used_ = 0;
}

std::uint32_t PositionRng::next_u32() noexcept {
    if (used_ == 16) refill();
    return buffer_[used_++];
}

}  // namespace vesk
