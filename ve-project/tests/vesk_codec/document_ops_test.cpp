/*
 * Checks what survives when documents are exported and imported, and how a document behaves when
 * one of its stored records cannot be decoded. The import test passes edits between documents as
 * bytes and compares versions and values. The damage tests share a fixture that cuts one map's
 * record short inside a snapshot and loads the result: reads of that map must fail with the
 * engine's error, while its neighbours stay editable.
 */
#include <gtest/gtest.h>

#include "doc_fixture.hpp"
#include "ve_project/vesk_codec/layout.hpp"
#include "vesk_test/snapshot_records.hpp"

namespace ve_project::vesk_codec {
namespace {

using testing::failure_of;
using testing::ok;
using testing::ProjectDoc;

// Throws on failure, so the test stops with the engine's text instead of going on without bytes.
vesk::ByteVec exported(vesk::VeskDoc& doc, const vesk::ExportMode& mode) {
    auto bytes = doc.export_(mode);
    if (!bytes) throw std::runtime_error(bytes.error().debug());
    return std::move(*bytes);
}

TEST(DocumentImport, ALocalWriteBeforeAnImportStaysInTheHistoryAndEditingGoesOn) {
    ProjectDoc other;
    ok(insert_string(other.root, key::name, "Theirs"));
    other.doc.commit();
    const vesk::ByteVec snapshot = exported(other.doc, vesk::ExportMode::snapshot());

    ProjectDoc local;
    ok(insert_string(local.root, key::id, "p-1"));  // pending, not committed
    ASSERT_TRUE(local.doc.import(snapshot).has_value());
    // A write after the import shows that the document still accepts edits.
    ok(set_string(local.root, key::id, "p-2"));

    const vesk::VersionVector vv = local.doc.oplog_vv();
    // The first check shows that the write pending at import time entered the history under the
    // local peer. The second shows that the other peer's operations arrived up to their end.
    EXPECT_GT(vv.get(local.doc.peer_id()), 0);
    EXPECT_EQ(vv.get(other.doc.peer_id()), other.doc.oplog_vv().get(other.doc.peer_id()));

    ProjectDoc copy;
    // all_updates carries the operations, so the copy has to arrive at both the local and the
    // imported value by replaying them.
    ASSERT_TRUE(copy.doc.import(exported(local.doc, vesk::ExportMode::all_updates())).has_value());
    EXPECT_EQ(ok(get_string(copy.root, key::id)), "p-2");
    EXPECT_EQ(ok(get_string(copy.root, key::name)), "Theirs");
}

// A document whose map "clip" is stored malformed in an otherwise valid snapshot.
struct DamagedClip {
    vesk::ByteVec bad_record;
    vesk::ByteVec record_key;
    // Must stay the last member. Members are initialised in declaration order, and
    // damaged_snapshot(), which runs to initialise this one, assigns the two vectors above.
    ProjectDoc loaded;

    DamagedClip() : loaded(damaged_snapshot()) {}

    vesk::ByteVec damaged_snapshot() {
        ProjectDoc src;
        MapHandler clip = ok(insert_sub_map(src.root, "clip"));
        ok(insert_f64(clip, "k", 2.5));
        ok(insert_string(clip, "s", "x"));
        MapHandler other = ok(insert_sub_map(src.root, "other"));
        ok(insert_f64(other, "k", 1.0));
        src.doc.commit();
        record_key = vesk::container_id_to_bytes(clip.id());
        return vesk_test::with_state_records(
            exported(src.doc, vesk::ExportMode::snapshot()), [&](vesk::MemKvStore& kv) {
                auto rec = kv.get(record_key);
                if (!rec.has_value() || !rec->has_value()) throw std::runtime_error("no clip record");
                bad_record.assign((*rec)->span().begin(), (*rec)->span().end());
                // Keeps the first half of the bytes, so a 40-byte record would become 20.
                bad_record.resize(bad_record.size() / 2);
                kv.set(record_key, vesk::SharedBytes(bad_record));
            });
    }
};

TEST(DamagedRecord, ReadsOfItFailWithTheEngineErrorAndNeverAnswerAbsent) {
    DamagedClip d;
    // Getting the handle succeeds because the root's record is intact; the error appears once the
    // content of "clip" is read.
    MapHandler clip = ok(get_sub_map(d.loaded.root, "clip"));
    const std::string prefix = "read k: DecodeError(";
    EXPECT_EQ(failure_of(get_f64(clip, "k")).rfind(prefix, 0), 0u) << failure_of(get_f64(clip, "k"));
    EXPECT_EQ(failure_of(get_string_opt(clip, "k")).rfind(prefix, 0), 0u);
    EXPECT_EQ(failure_of(get_i64_opt(clip, "k")).rfind(prefix, 0), 0u);
    EXPECT_EQ(failure_of(get_sub_map_opt(clip, "k")).rfind(prefix, 0), 0u);
    EXPECT_EQ(failure_of(map_keys(clip)).rfind("read keys: DecodeError(", 0), 0u);
    // A skip-equal writer must not overwrite what it could not read.
    EXPECT_EQ(failure_of(set_string(clip, "s", "y")).rfind("read s: DecodeError(", 0), 0u);
    // "l" was never stored, but that cannot be known from an unreadable record. Treating it as
    // missing would create a list over unknown content.
    EXPECT_EQ(failure_of(ensure_sub_list(clip, "l")).rfind("read l: DecodeError(", 0), 0u);
}

TEST(DamagedRecord, EverythingElseReadsAndWritesAndTheRecordIsKeptAsStored) {
    DamagedClip d;
    MapHandler other = ok(get_sub_map(d.loaded.root, "other"));
    EXPECT_EQ(ok(get_f64(other, "k")), 1.0);
    ok(set_f64(other, "k", 3.0));
    ok(insert_string(d.loaded.root, key::name, "still editable"));
    MapHandler clip = ok(get_sub_map(d.loaded.root, "clip"));
    // The failing read comes before the export, so the byte comparison below also shows that
    // trying to decode the record does not alter or drop it.
    EXPECT_FALSE(get_f64(clip, "k").has_value());

    const auto records = vesk_test::state_records(exported(d.loaded.doc, vesk::ExportMode::snapshot()));
    auto it = records.find(d.record_key);
    ASSERT_NE(it, records.end());
    EXPECT_EQ(it->second, d.bad_record);
}

}  // namespace
}  // namespace ve_project::vesk_codec
