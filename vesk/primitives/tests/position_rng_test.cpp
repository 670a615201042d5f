#include "vesk/primitives/position_rng.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace vesk {
namespace {

TEST(PositionRng, KeyIsTheBytesZeroToThirtyOne) {
    const auto key = PositionRng::default_key();
    for (std::size_t i = 0; i < key.size(); ++i) EXPECT_EQ(key[i], i);
}

// The block function vector of the ChaCha20 reference (key 00..1F, block counter 1,
// nonce 00000009 0000004A 00000000): in the 64-bit layout the counter word 13 and the
// stream words hold the nonce.
TEST(PositionRng, CoreMatchesTheTwentyRoundReferenceBlock) {
    const std::uint64_t counter = 1 | (std::uint64_t{0x09000000} << 32);
    const std::uint64_t stream = 0x4a000000;
    PositionRng rng(PositionRng::default_key(), stream, counter, 20);
    const std::array<std::uint32_t, 16> expected{0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                                                 0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                                                 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                                 0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
    for (std::uint32_t word : expected) EXPECT_EQ(rng.next_u32(), word);
}

TEST(PositionRng, SameSequenceForEveryInstanceAndBlocksFollowEachOther) {
    PositionRng a, b;
    // Block 1 begins where block 0's sixteen words end.
    PositionRng second_block(PositionRng::default_key(), 0, 1, 12);
    std::array<std::uint32_t, 32> seq{};
    for (auto& w : seq) {
        w = a.next_u32();
        EXPECT_EQ(w, b.next_u32());
    }
    for (std::size_t i = 16; i < 32; ++i) EXPECT_EQ(second_block.next_u32(), seq[i]);
    // Twelve rounds differ from twenty on the same input.
    PositionRng twenty(PositionRng::default_key(), 0, 0, 20);
    EXPECT_NE(twenty.next_u32(), seq[0]);
}

}  // namespace
}  // namespace vesk
