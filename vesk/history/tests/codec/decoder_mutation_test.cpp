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

#include "vesk_test/seeded_mutation_run.hpp"
#include "entries/codec/codec_entries.hpp"
#include "vesk_test/seed_mutation.hpp"
#include "vesk/primitives/byte_span.hpp"

namespace vesk {
namespace {

void run_mutations(const std::string& target, const std::function<void(const std::uint8_t*, std::size_t)>& entry,
                   int count, std::size_t max_len = 1024) {
    testing::run_seeded_mutations(target, entry, count, {0x5EED0004, max_len});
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
