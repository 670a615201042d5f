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

#include "vesk_test/seeded_mutation_run.hpp"
#include "entries/history/history_entries.hpp"
#include "vesk_test/seed_mutation.hpp"

namespace vesk {
namespace {

void run_mutations(const std::string& target, const std::function<void(const std::uint8_t*, std::size_t)>& entry,
                   int count) {
    testing::run_seeded_mutations(target, entry, count, {0x5EED0006, 4096});
}

TEST(HistoryDecoderMutation, BlockHeaders) { run_mutations("vesk_block_header", fuzz::block_header_entry, 20000); }
TEST(HistoryDecoderMutation, ChangeBlocks) { run_mutations("vesk_change_block", fuzz::change_block_entry, 10000); }

}  // namespace
}  // namespace vesk
