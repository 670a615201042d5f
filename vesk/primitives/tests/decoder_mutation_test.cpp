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
#include "vesk/primitives/byte_span.hpp"

namespace vesk {
namespace {

std::vector<ByteVec> load_seeds(const std::string& target) {
    std::vector<ByteVec> seeds;
    std::filesystem::path dir = std::filesystem::path(KESTROVA_TEST_DATA_DIR) / "fuzz_seeds" / target;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::sort(seeds.begin(), seeds.end());  // directory order is not stable
    return seeds;
}

ByteVec mutate(ByteVec input, std::mt19937_64& rng) {
    int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        switch (rng() % 7) {
            case 0:
                if (!input.empty()) input[rng() % input.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                if (!input.empty()) input[rng() % input.size()] = static_cast<std::uint8_t>(rng());
                break;
            case 2: input.insert(input.begin() + static_cast<long>(rng() % (input.size() + 1)), static_cast<std::uint8_t>(rng())); break;
            case 3:
                if (!input.empty()) input.erase(input.begin() + static_cast<long>(rng() % input.size()));
                break;
            case 4: input.resize(rng() % (input.size() + 1)); break;
            case 5: {  // runs of continuation bytes stress variable-length integers
                std::size_t at = rng() % (input.size() + 1);
                input.insert(input.begin() + static_cast<long>(at), 1 + rng() % 12, static_cast<std::uint8_t>(0x80 | (rng() & 0x7F)));
                break;
            }
            default:
                if (!input.empty()) {
                    std::size_t from = rng() % input.size();
                    std::size_t len = 1 + rng() % (input.size() - from);
                    ByteVec chunk(input.begin() + static_cast<long>(from), input.begin() + static_cast<long>(from + len));
                    input.insert(input.end(), chunk.begin(), chunk.end());
                }
                break;
        }
    }
    if (input.size() > 512) input.resize(512);
    return input;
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
    for (int i = 0; i < count; ++i) run(mutate(seeds[rng() % seeds.size()], rng));
    EXPECT_EQ(failures, 0);
}

TEST(DecoderMutation, ContainerIdBytes) { run_mutations("vesk_container_id", fuzz::container_id_entry, 20000); }

TEST(DecoderMutation, SignedAndUnsignedLeb128) { run_mutations("vesk_sleb128", fuzz::sleb128_entry, 20000); }

}  // namespace
}  // namespace vesk
