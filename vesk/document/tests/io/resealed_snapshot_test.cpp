// Blobs a hostile peer can send: the writer's snapshots and updates (every export mode,
// trees included) with bytes changed and the checksum computed again, so that nothing
// stops them before the decoders. Imported as a peer's bytes into a blank and a
// populated document, each is refused with the document unchanged, or taken: every
// read, edit and export then answers a value or a clear error. Taken but not whole (the
// state is not what the history replays to, what the document writes does not load) is
// counted, not failed: the fuzz target vesk_resealed fails on it. KESTROVA_RESEAL_MUTATIONS asks for more
// mutations than the normal run (a soak takes 10000), KESTROVA_RESEAL_SEED for another
// sequence of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "entries/document/resealed_entry.hpp"
#include "vesk/document/doc.hpp"
#include "vesk/document/doc_api.hpp"
#include "vesk/document/handler/counter.hpp"
#include "vesk/document/handler/list.hpp"
#include "vesk/document/handler/map.hpp"
#include "vesk/document/handler/movable_list.hpp"
#include "vesk/document/handler/text.hpp"
#include "vesk/document/handler/tree.hpp"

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
        // A blank document takes every snapshot whole, through either import.
        if (b.name.find("snapshot") == std::string::npos && b.name.find("state_only") == std::string::npos) continue;
        for (bool untrusted : {false, true}) {
            VeskDoc blank = doc_api::new_doc();
            auto r = untrusted ? blank.import_untrusted(ByteSpan(b.bytes)) : blank.import(ByteSpan(b.bytes));
            EXPECT_TRUE(r.has_value()) << r.error().display();
        }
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
        if (!found.not_whole.empty() && ++not_whole <= 3) {
            std::printf("taken but not whole, mutation %d of %s:\n%s\nblob: %s\n", i, from.c_str(),
                        fmt::format("{}", fmt::join(found.not_whole, "\n")).c_str(),
                        fmt::format("{:02x}", fmt::join(input, "")).c_str());
        }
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

// Mutations of the soak's sequences (seed 0x5EA1ED13 unless named) that a blank document
// once took broken, kept as they were written. Each is a peer's snapshot whose state or history
// was damaged and re-sealed: it is refused whole with a decode error (a history that
// does not decode says the data is corrupted, one that names what no op created says
// so), the document
// still blank, and then nothing is left that a read, edit or export trips over.
TEST(ResealedSnapshots, OnceTakenBrokenAreRefusedWhole) {
    struct Case {
        const char* file;
        const char* was;
        const char* refusal;  // part of the error's text
    };
    const Case cases[] = {
        {"5ea1ed13-18.vesk", "a text record that decodes only in part", "Decode text state failed"},
        {"5ea1ed13-71.vesk", "a record header that does not decode", "Decode container record header failed"},
        {"5ea1ed13-112.vesk", "a text record that decodes to another text", "is not what its history replays to"},
        {"5ea1ed13-244.vesk", "a map value column that does not decode", "Decode map value failed"},
        {"5ea1ed13-281.vesk", "a map record that decodes to other entries", "is not what its history replays to"},
        // Taken, these left the document at an older version after an export of one
        // and could not move back to the latest.
        {"5ea1ed13-2940.vesk", "a tree delete hung under a node no op created", "names a tree node that no earlier op"},
        {"5ea1ed13-4579.vesk", "a snapshot byte", "names a tree node that no earlier op"},
        {"5ea1ed13-5380.vesk", "a tree delete hung under a node no op created", "names a tree node that no earlier op"},
        {"5ea1ed13-5420.vesk", "a tree delete hung under a node no op created", "names a tree node that no earlier op"},
        {"5ea1ed13-6414.vesk", "a tree delete hung under a node no op created", "names a tree node that no earlier op"},
        {"5ea1ed13-9020.vesk", "a tree delete hung under a node no op created", "names a tree node that no earlier op"},
        // Taken, this wrote a latest version its history does not end at.
        {"5ea1ed13-8238.vesk", "the latest version of the history", "corrupted"},
        // A trimmed history whose start state says it is at a later version than the
        // history starts at (seed 99): taken, the ops between the two were never
        // applied, and what the document wrote did not load.
        {"99-5195.vesk", "the version of a start state", "is not at the version its history starts at"},
        // A trimmed history moving a node that neither it nor its start state holds.
        {"5ea1ed13-127.vesk", "a tree move of a node no op created", "names a tree node that no earlier op"},
        // A start state whose movable list holds another element than the history moves.
        {"5ea1ed13-8040.vesk", "an element of a start state", "corrupted"},
    };
    const std::filesystem::path dir = std::filesystem::path(KESTROVA_TEST_DATA_DIR) / "resealed";
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}: {}", c.file, c.was));
        std::ifstream in(dir / c.file, std::ios::binary);
        ASSERT_TRUE(in) << "missing " << (dir / c.file);
        const ByteVec blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

        VeskDoc doc = doc_api::new_doc();
        doc.start_auto_commit();
        auto refused = doc.import_untrusted(ByteSpan(blob));
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().kind() == VeskError::Kind::DecodeError ||
                    refused.error().kind() == VeskError::Kind::DecodeDataCorruptionError)
            << refused.error().display();
        EXPECT_NE(refused.error().display().find(c.refusal), std::string::npos) << refused.error().display();
        EXPECT_TRUE(doc.oplog_vv().empty());
        EXPECT_TRUE(doc.oplog_frontiers().empty());
        VeskDoc fresh = doc_api::new_doc();
        EXPECT_EQ(doc.export_(ExportMode::snapshot()), fresh.export_(ExportMode::snapshot()));
        // Still blank: the intact snapshot loads as a snapshot.
        auto intact = doc.import_untrusted(ByteSpan(fuzz::writer_blobs().front().bytes));
        EXPECT_TRUE(intact.has_value()) << intact.error().display();

        const fuzz::ResealedFindings found = fuzz::resealed_findings(ByteSpan(blob));
        EXPECT_TRUE(found.faults.empty()) << fmt::format("{}", fmt::join(found.faults, "\n"));
        EXPECT_TRUE(found.not_whole.empty()) << fmt::format("{}", fmt::join(found.not_whole, "\n"));
    }
}

// Mutations of the same sequence that a populated document once took broken: their
// history, imported as changes, named what no op created (a tree node, a child text),
// and the state it was moved to was not what a replay of the history gives. Through
// either import each is refused with a decode error and the document is as it was.
TEST(ResealedSnapshots, OnceTakenBrokenIntoAPopulatedDocumentAreRefusedWhole) {
    struct Case {
        const char* file;
        const char* was;
        const char* refusal;
    };
    const Case cases[] = {
        {"5ea1ed13-439.vesk", "a tree create turned into a move of a node no op created",
         "names a tree node that no earlier op of its tree created"},
        {"5ea1ed13-7821.vesk", "tree ops moved into a node's meta map", "names a tree node that no earlier op"},
        {"5ea1ed13-3222.vesk", "a text insert moved into a child text no op created",
         "edits a container that no op created"},
    };
    const std::filesystem::path dir = std::filesystem::path(KESTROVA_TEST_DATA_DIR) / "resealed";
    for (const Case& c : cases) {
        for (bool untrusted : {true, false}) {
            SCOPED_TRACE(fmt::format("{}: {}{}", c.file, c.was, untrusted ? "" : " (plain import)"));
            std::ifstream in(dir / c.file, std::ios::binary);
            ASSERT_TRUE(in) << "missing " << (dir / c.file);
            const ByteVec blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

            VeskDoc doc = doc_api::new_doc();
            doc.start_auto_commit();
            auto mine = Handler::new_attached(ContainerID::root(InternalString("tree"), ContainerType::Tree), doc.handle());
            ASSERT_TRUE(mine.has_value());
            ASSERT_TRUE(mine->as<TreeHandler>()->create(TreeParent::root(), 0).has_value());
            auto text = Handler::new_attached(ContainerID::root(InternalString("caption"), ContainerType::Text), doc.handle());
            ASSERT_TRUE(text.has_value());
            ASSERT_TRUE(text->as<TextHandler>()->insert(0, "mine").has_value());
            doc.commit();
            const VersionVector vv = doc.oplog_vv();
            auto before = doc.export_(ExportMode::snapshot());
            ASSERT_TRUE(before.has_value());

            auto refused = untrusted ? doc.import_untrusted(ByteSpan(blob)) : doc.import(ByteSpan(blob));
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(refused.error().kind(), VeskError::Kind::DecodeError) << refused.error().display();
            EXPECT_NE(refused.error().display().find(c.refusal), std::string::npos) << refused.error().display();
            EXPECT_EQ(doc.oplog_vv(), vv);
            EXPECT_EQ(doc.export_(ExportMode::snapshot()), before);
            // The intact history is still taken beside the document's own.
            auto intact = doc.import_untrusted(ByteSpan(fuzz::writer_blobs().front().bytes));
            EXPECT_TRUE(intact.has_value()) << intact.error().display();
        }
        std::ifstream in(dir / c.file, std::ios::binary);
        const ByteVec blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const fuzz::ResealedFindings found = fuzz::resealed_findings(ByteSpan(blob));
        EXPECT_TRUE(found.faults.empty()) << fmt::format("{}", fmt::join(found.faults, "\n"));
        EXPECT_TRUE(found.not_whole.empty()) << fmt::format("{}", fmt::join(found.not_whole, "\n"));
    }
}

// Mutations that a populated document, loaded from its snapshot, refused and then
// stopped at the next container made: the import had read containers of the history's
// stored blocks, and the refusal dropped their places while the state kept them (a new
// container of the same kind would have shown an existing one's content). Each is
// refused with the document as it was, and containers of every kind made after it,
// in either order, are new and empty and take edits.
TEST(ResealedSnapshots, RefusedIntoAPopulatedDocumentLeaveNewContainersTheirOwn) {
    struct Case {
        const char* file;
        const char* was;
    };
    const Case cases[] = {
        {"7-341.vesk", "the first peer's next changes, writing to a root text no op created"},
    };
    const std::filesystem::path dir = std::filesystem::path(KESTROVA_TEST_DATA_DIR) / "resealed";
    auto error_of = [](const auto& r) { return r.has_value() ? std::string() : r.error().display(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}: {}", c.file, c.was));
        std::ifstream in(dir / c.file, std::ios::binary);
        ASSERT_TRUE(in) << "missing " << (dir / c.file);
        const ByteVec blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (bool list_first : {false, true}) {
            SCOPED_TRACE(list_first ? "a list made first" : "a map made first");
            VeskDoc doc = doc_api::new_doc();
            doc.start_auto_commit();
            ASSERT_TRUE(doc.import(fuzz::resealed_populated_snapshot()).has_value());
            const VersionVector vv = doc.oplog_vv();
            auto before = doc.export_(ExportMode::snapshot());
            ASSERT_TRUE(before.has_value());
            auto refused = doc.import_untrusted(ByteSpan(blob));
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(refused.error().kind(), VeskError::Kind::DecodeError) << refused.error().display();
            EXPECT_EQ(doc.oplog_vv(), vv);
            EXPECT_EQ(doc.export_(ExportMode::snapshot()), before);

            std::vector<std::pair<const char*, ContainerType>> made = {
                {"new map", ContainerType::Map},   {"new list", ContainerType::List},
                {"new text", ContainerType::Text}, {"new moves", ContainerType::MovableList},
                {"new tree", ContainerType::Tree}, {"new count", ContainerType::Counter},
            };
            if (list_first) std::rotate(made.begin(), made.begin() + 1, made.end());
            VeskDoc blank = doc_api::new_doc();
            for (const auto& [name, type] : made) {
                SCOPED_TRACE(name);
                const ContainerID id = ContainerID::root(InternalString(name), type);
                auto h = Handler::new_attached(id, doc.handle());
                ASSERT_TRUE(h.has_value());
                auto value = h->get_value();
                ASSERT_TRUE(value.has_value()) << value.error().display();
                EXPECT_EQ(debug_string(*value), debug_string(*Handler::new_attached(id, blank.handle())->get_value()));
                std::string failed;
                if (MapHandler* m = h->as<MapHandler>()) {
                    failed = error_of(m->insert("k", VeskValue(std::int64_t{1})));
                } else if (ListHandler* l = h->as<ListHandler>()) {
                    failed = error_of(l->insert(0, VeskValue::string("x")));
                } else if (TextHandler* t = h->as<TextHandler>()) {
                    failed = error_of(t->insert(0, "x"));
                } else if (MovableListHandler* ml = h->as<MovableListHandler>()) {
                    failed = error_of(ml->insert(0, VeskValue::string("x")));
                } else if (TreeHandler* tr = h->as<TreeHandler>()) {
                    failed = error_of(tr->create(TreeParent::root(), 0));
                } else if (CounterHandler* ct = h->as<CounterHandler>()) {
                    failed = error_of(ct->increment(1.0));
                }
                EXPECT_EQ(failed, "");
            }
            doc.commit();
            // The intact changes are still taken after the refusal.
            auto intact = doc.import_untrusted(ByteSpan(fuzz::writer_blobs().back().bytes));
            EXPECT_TRUE(intact.has_value()) << intact.error().display();
        }
        const fuzz::ResealedFindings found = fuzz::resealed_findings(ByteSpan(blob));
        EXPECT_TRUE(found.faults.empty()) << fmt::format("{}", fmt::join(found.faults, "\n"));
        EXPECT_TRUE(found.not_whole.empty()) << fmt::format("{}", fmt::join(found.not_whole, "\n"));
    }
}

// The document's own file, damaged in its history and re-sealed, through the plain
// import: the lazy load takes it at the version it states (its state decodes), and the
// history is first read whole when the document is asked to move along it. That move,
// and every export at an older version, is refused with a decode error, and the
// document stays at the version it stated, attached and editable. Taken before, an
// export at an older version left it there and it could not move back.
TEST(ResealedSnapshots, OwnFilesWithDamagedHistoryNeverLeaveTheDocumentAtAnOlderVersion) {
    const char* files[] = {"5ea1ed13-2940.vesk", "5ea1ed13-4579.vesk", "5ea1ed13-5380.vesk",
                           "5ea1ed13-5420.vesk", "5ea1ed13-6414.vesk", "5ea1ed13-9020.vesk"};
    const std::filesystem::path dir = std::filesystem::path(KESTROVA_TEST_DATA_DIR) / "resealed";
    auto read = [&](const char* file) {
        std::ifstream in(dir / file, std::ios::binary);
        EXPECT_TRUE(in) << "missing " << (dir / file);
        return ByteVec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const Frontiers older(ID{7, 10});
    for (const char* file : files) {
        SCOPED_TRACE(file);
        VeskDoc doc = doc_api::new_doc();
        doc.start_auto_commit();
        ASSERT_TRUE(doc.import(ByteSpan(read(file))).has_value());
        const Frontiers stated = doc.oplog_frontiers();
        auto stays = [&](const char* after) {
            SCOPED_TRACE(after);
            EXPECT_EQ(doc.state_frontiers(), stated);
            EXPECT_FALSE(doc.is_detached());
        };
        for (const ExportMode& mode : {ExportMode::state_only(older), ExportMode::snapshot_at(older)}) {
            auto exported = doc.export_(mode);
            ASSERT_FALSE(exported.has_value());
            EXPECT_EQ(exported.error().kind(), VeskEncodeError::Kind::DecodeError) << exported.error().display();
            stays("an export at an older version");
        }
        auto moved = doc.checkout(older);
        ASSERT_FALSE(moved.has_value());
        EXPECT_EQ(moved.error().kind(), VeskError::Kind::DecodeError) << moved.error().display();
        EXPECT_NE(moved.error().display().find("names a tree node that no earlier op"), std::string::npos)
            << moved.error().display();
        stays("a checkout");
        auto edited = Handler::new_attached(ContainerID::root(InternalString("project"), ContainerType::Map), doc.handle());
        ASSERT_TRUE(edited.has_value());
        EXPECT_TRUE(edited->as<MapHandler>()->insert("k", VeskValue(std::int64_t{1})).has_value());
        EXPECT_TRUE(doc.export_(ExportMode::snapshot()).has_value());
    }
    // The intact file moves to the older version and back.
    VeskDoc intact = doc_api::new_doc();
    intact.start_auto_commit();
    ASSERT_TRUE(intact.import(ByteSpan(fuzz::writer_blobs().front().bytes)).has_value());
    EXPECT_TRUE(intact.export_(ExportMode::state_only(older)).has_value());
    ASSERT_TRUE(intact.checkout(older).has_value());
    EXPECT_EQ(intact.state_frontiers(), older);
    EXPECT_TRUE(intact.attach().has_value());
    EXPECT_FALSE(intact.is_detached());
}

}  // namespace
}  // namespace vesk
