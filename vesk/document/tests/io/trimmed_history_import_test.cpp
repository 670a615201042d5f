#include <gtest/gtest.h>

#include <string>

#include "../handler/handler_fixture.hpp"
#include "vesk/document/io/import.hpp"
#include "vesk/history/encoding/export_header.hpp"
#include "vesk/history/encoding/snapshot_body.hpp"
#include "vesk/history/oplog/oplog.hpp"
#include "vesk/primitives/leb128.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

constexpr std::size_t kHeaderLen = 22;

ByteVec snapshot_of(VeskDoc& doc) {
    auto r = doc.export_(ExportMode::snapshot());
    EXPECT_TRUE(r.has_value());
    return r.has_value() ? *r : ByteVec{};
}

SnapshotSections sections_of(const ByteVec& blob) {
    return *read_snapshot_sections(SharedBytes::copy_of(ByteSpan(blob).subspan(kHeaderLen)));
}

// One updates blob holding the blocks of several.
ByteVec joined_updates(const std::vector<ByteVec>& blobs) {
    ByteVec out;
    begin_header(out, EncodeMode::FastUpdates);
    for (const ByteVec& b : blobs) out.insert(out.end(), b.begin() + kHeaderLen, b.end());
    seal_header(out);
    return out;
}

// A history whose first change is trimmed: a document loaded from a shallow snapshot
// whose history starts at peer A's second change, a peer that forked after A's first
// change, before that start, and one that forked at the latest version.
struct TrimmedHistory {
    ByteVec shallow;       // the document whose history starts at A's second change
    ByteVec mixed;         // a change on the trimmed part, then new changes
    ByteVec new_changes;   // the new changes alone
    std::string latest;    // the map's value at the latest version
};

TrimmedHistory trimmed_history() {
    TrimmedHistory out;
    HandlerDoc src;
    MapHandler m = src.map("m");
    EXPECT_TRUE(m.insert("a", VeskValue(std::int64_t{1})).has_value());
    src.doc.commit();
    const ByteVec first = snapshot_of(src.doc);
    EXPECT_TRUE(m.insert("b", VeskValue(std::int64_t{2})).has_value());
    src.doc.commit();
    EXPECT_TRUE(m.insert("c", VeskValue(std::int64_t{3})).has_value());
    src.doc.commit();
    const ByteVec latest = snapshot_of(src.doc);
    out.latest = shown(m.get_value());
    const PeerID a = src.doc.peer_id();
    auto shallow = src.doc.export_(ExportMode::shallow_snapshot(Frontiers(ID{a, 1})));
    EXPECT_TRUE(shallow.has_value());
    out.shallow = *shallow;

    // A peer that saw only A's first change: its edit depends on the trimmed part.
    HandlerDoc old;
    EXPECT_TRUE(old.doc.import(first).has_value());
    EXPECT_TRUE(old.map("m").insert("x", VeskValue(std::int64_t{9})).has_value());
    old.doc.commit();
    const ByteVec from_trimmed = *old.doc.export_(ExportMode::updates(VersionVector{{a, 1}}));
    // A peer that saw everything.
    HandlerDoc now;
    EXPECT_TRUE(now.doc.import(latest).has_value());
    EXPECT_TRUE(now.map("m").insert("y", VeskValue(std::int64_t{8})).has_value());
    now.doc.commit();
    out.new_changes = *now.doc.export_(ExportMode::updates(src.doc.oplog_vv()));
    out.mixed = joined_updates({from_trimmed, out.new_changes});
    return out;
}

// What a failed import must leave unchanged, its snapshot bytes included.
struct Observed {
    ByteVec updates;
    ByteVec snapshot;
    std::string value;
    VersionVector vv;
    friend bool operator==(const Observed&, const Observed&) = default;
};

Observed observe(HandlerDoc& d) {
    Observed o;
    o.updates = *d.doc.export_(ExportMode::all_updates());
    auto s = d.doc.export_(ExportMode::snapshot());
    EXPECT_TRUE(s.has_value()) << s.error().display();
    if (s.has_value()) o.snapshot = *s;
    o.value = shown(d.map("m").get_value());
    o.vv = d.doc.oplog_vv();
    return o;
}

TEST(FailedImport, AChangeOnTrimmedHistoryWithNewChangesChangesNothing) {
    const TrimmedHistory h = trimmed_history();
    for (bool populated : {false, true}) {
        SCOPED_TRACE(populated ? "with own edits" : "as loaded");
        HandlerDoc d;
        auto loaded = d.doc.import(h.shallow);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
        EXPECT_EQ(shown(d.map("m").get_value()), h.latest);
        if (populated) {
            ASSERT_TRUE(d.map("own").insert("k", VeskValue(std::int64_t{1})).has_value());
            ASSERT_TRUE(d.text("t").insert(0, "hello").has_value());
            d.doc.commit();
        }
        const Observed before = observe(d);
        int events = 0;
        Subscription sub = d.doc.subscribe_root([&](const SubscriberEvent&) { ++events; });

        for (int round = 0; round < 2; ++round) {
            auto r = d.doc.import(h.mixed);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind(), VeskError::Kind::ImportUpdatesThatDependsOnOutdatedVersion)
                << r.error().display();
            EXPECT_EQ(observe(d), before);
            EXPECT_EQ(events, 0);
        }

        // Nothing is poisoned: the new changes alone import, and the next edit saves.
        ASSERT_TRUE(d.doc.import(h.new_changes).has_value());
        EXPECT_NE(shown(d.map("m").get_value()).find("\"y\""), std::string::npos);
        EXPECT_GT(events, 0);
        ASSERT_TRUE(d.map("m").insert("after", VeskValue(std::int64_t{2})).has_value());
        d.doc.commit();
        EXPECT_TRUE(d.doc.export_(ExportMode::all_updates()).has_value());
    }
}

TEST(FailedImport, AHistoryWhoseStartItLeftOutIsRefused) {
    // The stated start (A's second change) is cut away with the first: a decode error,
    // and the document stays blank and usable.
    HandlerDoc src;
    MapHandler m = src.map("m");
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(m.insert("k" + std::to_string(i), VeskValue(std::int64_t{i})).has_value());
        src.doc.commit();
    }
    const ByteVec latest = snapshot_of(src.doc);
    const PeerID a = src.doc.peer_id();
    SnapshotSections s = sections_of(latest);
    {
        auto guard = src.doc.inner().oplog->lock();
        OpLog& oplog = **guard;
        s.oplog_bytes = *oplog.change_store().export_from(VersionVector{{a, 2}}, Frontiers(ID{a, 1}), oplog.vv(),
                                                          oplog.frontiers());
    }
    s.shallow_root_state_bytes = *s.state_bytes;
    ByteVec blob;
    begin_header(blob, EncodeMode::FastSnapshot);
    ASSERT_TRUE(write_snapshot_sections(s, blob).has_value());
    seal_header(blob);
    HandlerDoc d;
    auto r = d.doc.import(blob);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VeskError::Kind::DecodeDataCorruptionError) << r.error().display();
    EXPECT_EQ(d.doc.oplog_vv(), VersionVector());
    ASSERT_TRUE(d.map("m").insert("x", VeskValue(std::int64_t{1})).has_value());
    d.doc.commit();
    EXPECT_TRUE(d.doc.export_(ExportMode::snapshot()).has_value());
}

TEST(FailedImport, ADocumentWithItsWholeHistoryTakesTheSameBlob) {
    // The same blob is no fault where nothing is trimmed: a blank document keeps the
    // change whose dependencies it lacks waiting, and applies the rest.
    const TrimmedHistory h = trimmed_history();
    HandlerDoc d;
    auto r = d.doc.import(h.mixed);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_TRUE(r->pending.has_value());
}


TEST(FailedImport, ATrimmedHistoryWithoutItsStartStateIsRefused) {
    // A shallow snapshot whose start-state section was dropped: the document could not
    // be moved or forked at any version, so the import refuses it and stays blank.
    HandlerDoc src;
    MapHandler m = src.map("m");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(m.insert("k" + std::to_string(i), VeskValue(std::int64_t{i})).has_value());
        src.doc.commit();
    }
    const Frontiers start = src.doc.oplog_frontiers();
    ASSERT_TRUE(m.insert("k", VeskValue(std::int64_t{9})).has_value());
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(src.text("t").insert(0, "a").has_value());
    src.doc.commit();
    for (const int ops_after_start : {1, 301}) {
        SCOPED_TRACE(ops_after_start);
        auto shallow = src.doc.export_(ExportMode::shallow_snapshot(ops_after_start == 1 ? src.doc.oplog_frontiers() : start));
        ASSERT_TRUE(shallow.has_value());
        SnapshotSections s = sections_of(*shallow);
        ASSERT_FALSE(s.shallow_root_state_bytes.empty());
        s.shallow_root_state_bytes = SharedBytes();
        ByteVec blob;
        begin_header(blob, EncodeMode::FastSnapshot);
        ASSERT_TRUE(write_snapshot_sections(s, blob).has_value());
        seal_header(blob);
        HandlerDoc d;
        auto r = d.doc.import(blob);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(), "Decode error: (decode_snapshot: shallow root state is missing)");
        EXPECT_EQ(d.doc.oplog_vv(), VersionVector());
        ASSERT_TRUE(d.map("m").insert("x", VeskValue(std::int64_t{1})).has_value());
        d.doc.commit();
        EXPECT_TRUE(d.doc.export_(ExportMode::snapshot()).has_value());
    }
}

}  // namespace
}  // namespace vesk
