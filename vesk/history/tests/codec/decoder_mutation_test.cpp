// The codec decoders' fuzz entry points, run on a fixed seed: bounded numbers of
// mutated inputs from the seed blobs in tests/data/fuzz_seeds/<target>/. Every input
// must be accepted or refused with an error value; nothing may throw or crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vesk_test/seeded_mutation_run.hpp"
#include "entries/codec/codec_entries.hpp"
#include "vesk_test/seed_mutation.hpp"
#include "vesk/history/kv/mem_store.hpp"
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

// 120 short records in a table of Zstandard blocks: the seed of the table decoder's
// fuzz target, and the fixed vector of the block type.
std::vector<std::pair<std::string, std::string>> zstd_seed_entries() {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < 120; ++i) {
        out.emplace_back(fmt::format("key{:06}", i),
                         fmt::format("clip {} title Take {} start {} length {}", i, i % 7, i * 40, 25 + i % 3));
    }
    return out;
}

ByteVec zstd_seed_table() {
    MemKvStore kv(4096, CompressionType::Zstd, false);
    for (const auto& [k, v] : zstd_seed_entries()) {
        kv.set(ByteSpan(reinterpret_cast<const std::uint8_t*>(k.data()), k.size()), SharedBytes::from_text(v));
    }
    return kv.export_all()->to_vec();
}

const std::filesystem::path zstd_seed_path() {
    return std::filesystem::path(KESTROVA_TEST_DATA_DIR) / "fuzz_seeds" / "vesk_sstable" / "small_zstd.bin";
}

// The stored seed reads back whole, and today's writer writes it byte for byte.
TEST(CodecDecoderMutation, ZstdTableSeedIsTheWritersBytes) {
    std::ifstream in(zstd_seed_path(), std::ios::binary);
    const ByteVec stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto table = SsTable::import_all(SharedBytes::copy_of(ByteSpan(stored)), true);
    ASSERT_TRUE(table.has_value());
    bool any_zstd = false;
    for (const BlockMeta& m : table->meta()) any_zstd = any_zstd || m.compression_type == CompressionType::Zstd;
    EXPECT_TRUE(any_zstd);
    for (const auto& [k, v] : zstd_seed_entries()) {
        auto got = table->get(ByteSpan(reinterpret_cast<const std::uint8_t*>(k.data()), k.size()));
        ASSERT_TRUE(got.has_value() && got->has_value()) << k;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>((*got)->data()), (*got)->size()), v);
    }
    EXPECT_EQ(zstd_seed_table(), stored);
}

// Writes that seed beside the older seeds, which stay as they are (run by hand with
// --gtest_also_run_disabled_tests).
TEST(CodecDecoderMutation, DISABLED_WriteZstdTableSeed) {
    const ByteVec bytes = zstd_seed_table();
    std::ofstream(zstd_seed_path(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace
}  // namespace vesk
