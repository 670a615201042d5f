// The codec decoders' fuzz entry points, run on a fixed seed: bounded numbers of
// mutated inputs from the seed blobs in tests/data/fuzz_seeds/<target>/. Every input
// must be accepted or refused with an error value; nothing may throw or crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "alloc_probe.hpp"
#include "entries/codec/codec_entries.hpp"
#include "entries/seed_mutation.hpp"
#include "vesk/primitives/byte_span.hpp"

namespace vesk {
namespace {

std::vector<ByteVec> load_seeds(const std::string& target) {
    return fuzzing::load_seeds(KESTROVA_TEST_DATA_DIR, target);
}

void run_mutations(const std::string& target, const std::function<void(const std::uint8_t*, std::size_t)>& entry,
                   int count, std::size_t max_len = 1024) {
    auto seeds = load_seeds(target);
    ASSERT_FALSE(seeds.empty()) << target;
    std::mt19937_64 rng(0x5EED0004);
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
    for (int i = 0; i < count; ++i) run(fuzzing::mutate(seeds[rng() % seeds.size()], rng, max_len));
    EXPECT_EQ(failures, 0);
    // Hostile counts and compressed bombs never size a large allocation.
    EXPECT_LT(worst_peak, std::size_t{64} << 20) << target;
}

TEST(CodecDecoderMutation, CompactValues) { run_mutations("vesk_compact_value", fuzz::compact_value_entry, 20000); }
TEST(CodecDecoderMutation, CompactContainerIds) {
    run_mutations("vesk_compact_container_id", fuzz::compact_container_id_entry, 10000);
}
TEST(CodecDecoderMutation, Frontiers) { run_mutations("vesk_frontiers", fuzz::frontiers_entry, 10000); }
TEST(CodecDecoderMutation, VersionVectors) { run_mutations("vesk_version_vector", fuzz::version_vector_entry, 10000); }
TEST(CodecDecoderMutation, Columns) { run_mutations("vesk_columnar", fuzz::columnar_entry, 20000); }
TEST(CodecDecoderMutation, SortedTables) { run_mutations("vesk_sstable", fuzz::sstable_entry, 10000, 4096); }

}  // namespace
}  // namespace vesk
