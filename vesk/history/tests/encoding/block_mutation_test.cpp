// The history layer's decoder fuzz entries on a fixed seed: bounded numbers of mutated
// inputs from the seed blocks in tests/data/fuzz_seeds/<target>/. Every input must be
// accepted or refused with an error value; nothing may throw or crash, and no input
// may make a large allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include <fmt/format.h>

#include "../codec/alloc_probe.hpp"
#include "entries/history/history_entries.hpp"
#include "entries/seed_mutation.hpp"

namespace vesk {
namespace {

void run_mutations(const std::string& target, const std::function<void(const std::uint8_t*, std::size_t)>& entry,
                   int count) {
    auto seeds = fuzzing::load_seeds(KESTROVA_TEST_DATA_DIR, target);
    ASSERT_FALSE(seeds.empty()) << target;
    std::mt19937_64 rng(0x5EED0006);
    int failures = 0;
    std::size_t worst_peak = 0;
    auto run = [&](const ByteVec& input) {
        try {
            testing::AllocProbe probe;
            entry(input.data(), input.size());
            worst_peak = std::max(worst_peak, probe.peak_bytes());
        } catch (const std::exception& e) {
            if (++failures <= 5) {
                ADD_FAILURE() << target << " threw \"" << e.what() << "\" on "
                              << fmt::format("{:02x}", fmt::join(input, " "));
            }
        }
    };
    for (const auto& seed : seeds) run(seed);
    run(ByteVec{});
    for (int i = 0; i < count; ++i) run(fuzzing::mutate(seeds[rng() % seeds.size()], rng, 4096));
    EXPECT_EQ(failures, 0);
    EXPECT_LT(worst_peak, std::size_t{64} << 20) << target;
}

TEST(HistoryDecoderMutation, BlockHeaders) { run_mutations("vesk_block_header", fuzz::block_header_entry, 20000); }
TEST(HistoryDecoderMutation, ChangeBlocks) { run_mutations("vesk_change_block", fuzz::change_block_entry, 10000); }

}  // namespace
}  // namespace vesk
