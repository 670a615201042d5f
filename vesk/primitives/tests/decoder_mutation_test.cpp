// The decoders' fuzz entry points, run on a fixed seed: bounded numbers of mutated
// inputs from the seed blobs in tests/data/fuzz_seeds/<target>/. Every input must be
// accepted or refused with an error value; nothing may throw or crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "entries/decoder_entries.hpp"
#include "vesk_test/seed_mutation.hpp"
#include "vesk/primitives/byte_span.hpp"

namespace vesk {
namespace {

std::vector<ByteVec> load_seeds(const std::string& target) {
    return fuzzing::load_seeds(KESTROVA_TEST_DATA_DIR, target);
}

void run_mutations(const std::string& target, const std::function<void(const std::uint8_t*, std::size_t)>& entry,
                   int count) {
    auto seeds = load_seeds(target);
    ASSERT_FALSE(seeds.empty()) << target;
    std::mt19937_64 rng(0x5EED0001);
    int failures = 0;
    auto run = [&](const ByteVec& input) {
        try {
            entry(input.data(), input.size());
        } catch (const std::exception& e) {
            if (++failures <= 5) {
                ADD_FAILURE() << target << " threw \"" << e.what() << "\" on " << fmt::format("{:02x}", fmt::join(input, " "));
            }
        }
    };
    for (const auto& seed : seeds) run(seed);
    run(ByteVec{});
    for (int i = 0; i < count; ++i) run(fuzzing::mutate(seeds[rng() % seeds.size()], rng, 512));
    EXPECT_EQ(failures, 0);
}

TEST(DecoderMutation, ContainerIdBytes) { run_mutations("vesk_container_id", fuzz::container_id_entry, 20000); }

TEST(DecoderMutation, FractionalIndexNeighbours) {
    run_mutations("vesk_fractional_index", fuzz::fractional_index_entry, 20000);
}

TEST(DecoderMutation, SignedAndUnsignedLeb128) { run_mutations("vesk_sleb128", fuzz::sleb128_entry, 20000); }

}  // namespace
}  // namespace vesk
