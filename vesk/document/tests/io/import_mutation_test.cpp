// The import fuzz entry on a fixed seed: a bounded number of mutated snapshot and
// updates blobs from tests/data/fuzz_seeds/import/. Every input must be accepted or
// refused with an error value, and a refused one must change nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "../handler/handler_fixture.hpp"
#include "entries/document/document_entries.hpp"
#include "vesk_test/seeded_mutation_run.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

TEST(DocumentDecoderMutation, Import) {
    run_seeded_mutations("import", fuzz::import_entry, 1000, {0x5EED0016, 16384});
}

// Rewrites the seed files (run by hand with --gtest_also_run_disabled_tests).
TEST(DocumentDecoderMutation, DISABLED_WriteImportSeeds) {
    const std::filesystem::path dir = std::filesystem::path(KESTROVA_TEST_DATA_DIR) / "fuzz_seeds" / "import";
    std::filesystem::create_directories(dir);
    auto write = [&](const char* name, const ByteVec& bytes) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write("project_snapshot.bin", fuzz::populated_snapshot());
    HandlerDoc a;
    MapHandler m = a.map("m");
    ASSERT_TRUE(m.insert("k", VeskValue(1)).has_value());
    ListHandler l = a.list("l");
    ASSERT_TRUE(l.insert(0, VeskValue(2)).has_value());
    TextHandler t = a.text("t");
    ASSERT_TRUE(t.insert(0, "héllo").has_value());
    a.doc.commit();
    const VersionVector v1 = a.doc.oplog_vv();
    ASSERT_TRUE(t.delete_(1, 2).has_value());
    MovableListHandler ml = a.movable("ml");
    ASSERT_TRUE(ml.insert(0, VeskValue(3)).has_value());
    ASSERT_TRUE(ml.insert(1, VeskValue(4)).has_value());
    ASSERT_TRUE(ml.mov(0, 1).has_value());
    a.doc.commit();
    write("small_snapshot.bin", *a.doc.export_(ExportMode::snapshot()));
    write("all_updates.bin", *a.doc.export_(ExportMode::all_updates()));
    write("tail_updates.bin", *a.doc.export_(ExportMode::updates(v1)));
    const Frontiers f1 = a.doc.oplog_frontiers();
    ASSERT_TRUE(t.mark(0, 2, "bold", VeskValue(true)).has_value());
    CounterHandler c = root_handler<CounterHandler>(a.doc, "c", ContainerType::Counter);
    ASSERT_TRUE(c.increment(2.5).has_value());
    a.doc.commit();
    write("shallow_snapshot.bin", *a.doc.export_(ExportMode::shallow_snapshot(f1)));
    write("state_only.bin", *a.doc.export_(ExportMode::state_only(std::nullopt)));
    write("snapshot_at.bin", *a.doc.export_(ExportMode::snapshot_at(f1)));
    ASSERT_TRUE(t.insert(0, std::string(300, 'z')).has_value());
    a.doc.commit();
    write("shallow_with_state.bin", *a.doc.export_(ExportMode::shallow_snapshot(f1)));
}

// Writes the seeds of the current format beside those of the format before it, which
// stay as they are (run by hand with --gtest_also_run_disabled_tests).
TEST(DocumentDecoderMutation, DISABLED_WriteSampleRunSeeds) {
    const std::filesystem::path dir = std::filesystem::path(KESTROVA_TEST_DATA_DIR) / "fuzz_seeds" / "import";
    HandlerDoc a;
    MapHandler clip = a.map("clip");
    ASSERT_TRUE(clip.insert("volume", VeskValue(0.75)).has_value());
    auto wave = clip.insert_container("waveform", ListHandler::new_detached_state().to_handler());
    ASSERT_TRUE(wave.has_value());
    VeskValueList samples;
    for (int i = 0; i < 24; ++i) samples.emplace_back(static_cast<double>((i * 7919) % 1000) / 1000.0);
    samples.emplace_back(VeskValue::string("cue"));
    samples.emplace_back(0.1 + 0.2);
    ASSERT_TRUE(wave->as<ListHandler>()->insert_many(0, std::move(samples)).has_value());
    a.doc.commit();
    for (const auto& [name, mode] : {std::pair{"samples_snapshot.bin", ExportMode::snapshot()},
                                     std::pair{"samples_updates.bin", ExportMode::all_updates()}}) {
        const ByteVec bytes = *a.doc.export_(mode);
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

// Writes the seeds of a document whose blocks are large enough to be stored as Zstandard
// frames, beside the older seeds, which stay as they are (run by hand with
// --gtest_also_run_disabled_tests).
TEST(DocumentDecoderMutation, DISABLED_WriteZstdBlockSeeds) {
    const std::filesystem::path dir = std::filesystem::path(KESTROVA_TEST_DATA_DIR) / "fuzz_seeds" / "import";
    HandlerDoc a;
    TextHandler t = a.text("t");
    std::string typed;
    for (int i = 0; typed.size() < 3000; ++i) typed += fmt::format("Scene {} take {}: the light moves left. ", i, i % 5);
    ASSERT_TRUE(t.insert(0, typed).has_value());
    a.doc.commit();
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(t.delete_(static_cast<std::size_t>(i * 70), 3).has_value());
        ASSERT_TRUE(t.insert(static_cast<std::size_t>(i * 70), "cut").has_value());
        a.doc.commit();
    }
    const ByteVec bytes = *a.doc.export_(ExportMode::snapshot());
    std::ofstream(dir / "zstd_snapshot.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace
}  // namespace vesk
