#pragma once
// Runs a decoder's fuzz entry over its seed blobs, the empty input and a repeatable set of
// mutations of the seeds: every input must be accepted or refused with an error value
// (nothing may throw), and no input may drive a large allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include <fmt/format.h>

#include "vesk_test/alloc_probe.hpp"
#include "vesk_test/seed_mutation.hpp"

namespace vesk::testing {

struct MutationRun {
    std::uint64_t rng_seed;
    std::size_t max_len;
    std::size_t peak_limit = std::size_t{64} << 20;
};

inline void run_seeded_mutations(const std::string& target,
                                 const std::function<void(const std::uint8_t*, std::size_t)>& entry, int count,
                                 const MutationRun& run_with) {
    auto seeds = fuzzing::load_seeds(KESTROVA_TEST_DATA_DIR, target);
    ASSERT_FALSE(seeds.empty()) << target;
    std::mt19937_64 rng(run_with.rng_seed);
    int failures = 0;
    std::size_t worst_peak = 0;
    auto run = [&](const ByteVec& input) {
        try {
            AllocProbe probe;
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
    for (int i = 0; i < count; ++i) run(fuzzing::mutate(seeds[rng() % seeds.size()], rng, run_with.max_len));
    EXPECT_EQ(failures, 0);
    // Hostile counts and compressed bombs never size a large allocation.
    EXPECT_LT(worst_peak, run_with.peak_limit) << target;
}

}  // namespace vesk::testing
