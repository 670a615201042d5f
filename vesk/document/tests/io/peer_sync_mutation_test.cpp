// The peer sync fuzz entry on a fixed seed: its scripts from
// tests/data/fuzz_seeds/vesk_peer_sync/ and a bounded number of mutations of them. Each
// script drives three peers through edits of every kind and a lossy delivery schedule;
// after full delivery they must agree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "entries/document/peer_sync_entry.hpp"
#include "vesk_test/seeded_mutation_run.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

TEST(DocumentDecoderMutation, PeerSync) {
    run_seeded_mutations("vesk_peer_sync", fuzz::peer_sync_entry, 300, {0x5EED0019, 4096});
}

// Every byte string is a script; these lean on each step in turn (edits, sends,
// deliveries) so that the seeds reach them all. Run by hand with
// --gtest_also_run_disabled_tests to rewrite the seed files.
TEST(DocumentDecoderMutation, DISABLED_WritePeerSyncSeeds) {
    const std::filesystem::path dir = std::filesystem::path(KESTROVA_TEST_DATA_DIR) / "fuzz_seeds" / "vesk_peer_sync";
    std::filesystem::create_directories(dir);
    std::mt19937 rng(19);
    const struct {
        const char* name;
        std::size_t len;
        // Step bytes are drawn with this many tries for an edit before any other step.
        int edit_weight;
    } kSeeds[] = {{"edits_then_sync", 600, 6}, {"chatty", 900, 2}, {"lossy_long", 2500, 3}, {"short", 80, 1}};
    for (const auto& seed : kSeeds) {
        ByteVec bytes;
        while (bytes.size() < seed.len) {
            std::uint8_t b = static_cast<std::uint8_t>(rng());
            for (int k = 1; k < seed.edit_weight && (b / 3) % 8 >= 4; ++k) b = static_cast<std::uint8_t>(rng());
            bytes.push_back(b);
        }
        std::ofstream out(dir / seed.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

}  // namespace
}  // namespace vesk
