// Blobs a hostile peer can send: the writer's snapshots and updates (every export mode,
// trees included) with bytes changed and the checksum computed again, so that nothing
// stops them before the decoders. Imported into a blank and a populated document, each
// is refused with the document unchanged, or taken: every read, edit and export then
// answers a value or a clear error. Taken but not whole (the state is not what the
// history replays to, what the document writes does not load) is counted, not failed:
// the fuzz target vesk_resealed fails on it. KESTROVA_RESEAL_MUTATIONS asks for more
// mutations than the normal run (a soak takes 10000), KESTROVA_RESEAL_SEED for another
// sequence of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "entries/document/resealed_entry.hpp"

namespace vesk {
namespace {

std::uint64_t mutation_seed() {
    if (const char* v = std::getenv("KESTROVA_RESEAL_SEED")) return std::strtoull(v, nullptr, 0);
    return 0x5EA1ED13;
}

int mutation_count() {
    if (const char* v = std::getenv("KESTROVA_RESEAL_MUTATIONS")) return std::max(1, std::atoi(v));
    return 300;
}

TEST(ResealedSnapshots, UnmutatedBlobsLoadIntoBothDocuments) {
    for (const fuzz::NamedBlob& b : fuzz::writer_blobs()) {
        SCOPED_TRACE(b.name);
        const fuzz::ResealedFindings found = fuzz::resealed_findings(ByteSpan(b.bytes));
        EXPECT_TRUE(found.faults.empty()) << fmt::format("{}", fmt::join(found.faults, "\n"));
        EXPECT_TRUE(found.not_whole.empty()) << fmt::format("{}", fmt::join(found.not_whole, "\n"));
        // The populated document may refuse a trimmed history that starts after its own.
        EXPECT_GE(found.accepted, 1);
    }
}

// Every mutation runs, so that a soak counts what gets through: the faults fail the
// test (the first few shown whole); the blobs taken but not whole are counted.
TEST(ResealedSnapshots, MutatedAndResealedBlobsAreRefusedOrAnswerClearly) {
    std::mt19937_64 rng(mutation_seed());
    int failures = 0;
    int accepted = 0;
    int not_whole = 0;
    const int count = mutation_count();
    for (int i = 0; i < count; ++i) {
        std::string from;
        const ByteVec input = fuzz::resealed_mutation(rng, &from);
        const fuzz::ResealedFindings found = fuzz::resealed_findings(ByteSpan(input));
        accepted += found.accepted;
        if (!found.not_whole.empty()) ++not_whole;
        if (found.faults.empty()) continue;
        if (++failures <= 5) {
            ADD_FAILURE() << "mutation " << i << " of " << from << ":\n"
                          << fmt::format("{}", fmt::join(found.faults, "\n")) << "\nblob: "
                          << fmt::format("{:02x}", fmt::join(input, ""));
        }
    }
    EXPECT_EQ(failures, 0);
    // Mutations that every document refuses would test nothing past the decoders.
    EXPECT_GT(accepted, 0);
    RecordProperty("accepted_imports", accepted);
    RecordProperty("taken_not_whole", not_whole);
    std::printf("%d mutations, %d accepted imports of %d, %d taken but not whole\n", count, accepted, 2 * count,
                not_whole);
}

}  // namespace
}  // namespace vesk
