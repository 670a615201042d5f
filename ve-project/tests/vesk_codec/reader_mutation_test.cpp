// Mutated project documents, from bytes and from edits of a written document: the
// reader answers with a project or a text, never a crash or an exception.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <variant>

#include "doc_fixture.hpp"
#include "entries/project_entries.hpp"
#include "project_fixture.hpp"
#include "ve_project/vesk_codec/diff_writer.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "vesk_test/seed_mutation.hpp"
#include "vesk_test/seeded_mutation_run.hpp"
#include "vesk_test/snapshot_records.hpp"

namespace ve_project::vesk_codec {
namespace {

using testing::failure_of;
using testing::ok;
using testing::ProjectDoc;
using testing::rich_project;

vesk::ByteVec snapshot(vesk::VeskDoc& doc) {
    doc.commit();
    auto bytes = doc.export_(vesk::ExportMode::snapshot());
    if (!bytes) throw std::runtime_error(bytes.error().debug());
    return std::move(*bytes);
}

// The seeds are snapshots and update exports made by the writers; half the mutations
// get a valid checksum again, so the engine's decoders and the reader see them.
TEST(ReaderMutation, MutatedDocumentBytesGiveATextOrAProjectThatWritesBack) {
    vesk::testing::run_seeded_mutations("project_from_vesk_bytes", fuzz::project_from_vesk_bytes_entry, 1500,
                                        {0x5EED0097, 32768});
}

// A record mutated inside a snapshot whose checksum is valid: the import takes it, and
// the reader meets the damage when it first reads that container.
TEST(ReaderMutation, DamagedRecordsOfAnAcceptedSnapshotFailTheReadWithAText) {
    ProjectDoc d;
    ok(write_project(d.doc, rich_project()));
    const vesk::ByteVec blob = snapshot(d.doc);
    const auto records = vesk_test::state_records(blob);
    ASSERT_FALSE(records.empty());
    std::vector<vesk::ByteVec> keys;
    for (const auto& [k, v] : records) keys.push_back(k);

    std::mt19937_64 rng(0x5EED0098);
    int read_failures = 0;
    int throws = 0;
    for (int round = 0; round < 400; ++round) {
        const vesk::ByteVec& key = keys[rng() % keys.size()];
        const vesk::ByteVec damaged = vesk::fuzzing::mutate(records.at(key), rng, 4096);
        const vesk::ByteVec bytes = vesk_test::with_state_records(
            blob, [&](vesk::MemKvStore& kv) { kv.set(key, vesk::SharedBytes(damaged)); });
        try {
            auto project = project_from_vesk_bytes(bytes);
            if (project.has_value()) continue;
            const std::string& text = project.error().message;
            EXPECT_FALSE(text.empty());
            if (text.starts_with("read ")) ++read_failures;
        } catch (const std::exception& e) {
            if (++throws <= 5) ADD_FAILURE() << "threw \"" << e.what() << "\" in round " << round;
        }
    }
    EXPECT_EQ(throws, 0);
    // Most damage is found by the reader, not refused by the import.
    EXPECT_GT(read_failures, 100);
}

// One place of the written document: a key of a map or an element of a list.
struct Slot {
    std::variant<MapHandler, ListHandler, MovableListHandler> container;
    std::string key;
    std::uint64_t index = 0;
};

void collect(const ValueOrContainer& v, std::vector<Slot>& out);

void collect_map(const MapHandler& map, std::vector<Slot>& out) {
    for (const std::string& k : ok(map_keys(map))) {
        out.push_back({map, k, 0});
        collect(ok(map_get(map, k)), out);
    }
}

void collect(const ValueOrContainer& v, std::vector<Slot>& out) {
    if (v.discriminant == held::map) {
        collect_map(*v.container->as<MapHandler>(), out);
    } else if (v.discriminant == held::list) {
        const auto& list = *v.container->as<ListHandler>();
        for (std::uint64_t i = 0, n = ok(list_len(list, "list")); i < n; ++i) {
            out.push_back({list, {}, i});
            collect(ok(list_get(list, "list", i)), out);
        }
    } else if (v.discriminant == held::movable_list) {
        const auto& list = *v.container->as<MovableListHandler>();
        for (std::uint64_t i = 0, n = ok(movable_list_len(list, "mlist")); i < n; ++i) {
            out.push_back({list, {}, i});
            collect(ok(movable_list_get(list, "mlist", i)), out);
        }
    }
}

void done(const vesk::Result<void>& r) {
    if (!r) throw std::runtime_error(r.error().debug());
}

// What replaces a slot: nothing (a deletion), a plain value of any kind, or a new
// empty container.
enum class Put { Nothing, Value, Map, List, Text };

VeskValue random_value(std::mt19937_64& rng) {
    switch (rng() % 9) {
        case 0: return VeskValue();
        case 1: return VeskValue(rng() % 2 == 0);
        case 2: return VeskValue(std::int64_t{-1});
        case 3: return VeskValue(static_cast<std::int64_t>(rng()));
        case 4: return VeskValue(1e39);
        case 5: return VeskValue(-std::numeric_limits<double>::infinity());
        case 6: return VeskValue(static_cast<double>(rng() % 1000) / 8.0);
        case 7: return VeskValue::string(rng() % 2 == 0 ? "" : "Video");
        default: return VeskValue::binary({0xFF, 0x00});
    }
}

void replace(Slot& slot, std::mt19937_64& rng) {
    const auto put = static_cast<Put>(rng() % 5);
    if (auto* map = std::get_if<MapHandler>(&slot.container)) {
        switch (put) {
            case Put::Nothing: done(map_delete(*map, slot.key)); return;
            case Put::Value: done(map_insert_value(*map, slot.key, random_value(rng))); return;
            case Put::Map: ok(insert_sub_map(*map, slot.key)); return;
            case Put::List: ok(insert_sub_list(*map, slot.key)); return;
            case Put::Text: {
                auto text = map->insert_container(slot.key, TextHandler::new_detached_state().to_handler());
                if (!text) throw std::runtime_error(text.error().debug());
                return;
            }
        }
    } else if (auto* list = std::get_if<ListHandler>(&slot.container)) {
        done(list_delete(*list, slot.index, 1));
        if (put == Put::Value) done(list_insert_value(*list, slot.index, random_value(rng)));
        if (put == Put::Map) ok(list_insert_map(*list, slot.index));
        if (put == Put::List) ok(list_insert_list(*list, slot.index));
    } else {
        auto& mlist = std::get<MovableListHandler>(slot.container);
        done(movable_list_delete(mlist, slot.index, 1));
        if (put == Put::Value) {
            auto r = mlist.insert(slot.index, random_value(rng));
            if (!r) throw std::runtime_error(r.error().debug());
        }
        if (put == Put::Map) ok(movable_list_insert_map(mlist, slot.index));
    }
}

// Any key or element of a written project replaced by anything: the reader gives a
// project or a text, and reading the document's snapshot gives the same answer.
TEST(ReaderMutation, AnyPlaceHoldingAnythingGivesATextOrAProjectAndTheSnapshotReadsAlike) {
    std::mt19937_64 rng(0x5EED0099);
    int failures = 0;
    int projects = 0;
    for (int round = 0; round < 300; ++round) {
        ProjectDoc d;
        ok(write_project(d.doc, rich_project()));
        std::vector<Slot> slots;
        collect_map(d.root, slots);
        ASSERT_GT(slots.size(), 100u);
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            replace(slots[rng() % slots.size()], rng);
            slots.clear();
            collect_map(d.root, slots);
            if (slots.empty()) break;
        }
        try {
            const auto live = read_project(d.doc);
            const auto loaded = project_from_vesk_bytes(snapshot(d.doc));
            if (live.has_value()) {
                ++projects;
                ASSERT_TRUE(loaded.has_value()) << "round " << round << ": " << loaded.error().message;
                EXPECT_EQ(*loaded, *live) << "round " << round;
            } else {
                ++failures;
                EXPECT_FALSE(live.error().message.empty());
                EXPECT_EQ(failure_of(loaded), live.error().message) << "round " << round;
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << "round " << round << " threw \"" << e.what() << "\"";
        }
    }
    // Both answers occur: the layout's lenient places accept many replacements.
    EXPECT_GT(failures, 30);
    EXPECT_GT(projects, 30);
}

}  // namespace
}  // namespace ve_project::vesk_codec
