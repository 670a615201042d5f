// The shallow, state-only and snapshot-at writers: what their blobs hold, that they
// import back, and that the document is left as each found it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../handler/handler_fixture.hpp"
#include "vesk/containers/record/record_payload.hpp"
#include "vesk/document/io/shallow_export.hpp"
#include "vesk/document/store/inner_store.hpp"
#include "vesk/history/encoding/export_header.hpp"
#include "vesk/history/encoding/snapshot_body.hpp"
#include "vesk/history/oplog/oplog.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

constexpr std::size_t kHeaderLen = 22;

SnapshotSections sections_of(const ByteVec& blob) {
    return *read_snapshot_sections(SharedBytes::copy_of(ByteSpan(blob).subspan(kHeaderLen)));
}

std::string whole(HandlerDoc& h) {
    return shown(h.map("m").get_value()) + " " + shown(h.list("l").get_value()) + " " +
           shown(h.text("t").get_value()) + " " +
           shown(root_handler<CounterHandler>(h.doc, "c", ContainerType::Counter).get_value());
}

// Edits on every kind, one change per step, with a child map; returns the frontiers
// after each step.
std::vector<Frontiers> build(HandlerDoc& h, int steps) {
    std::vector<Frontiers> out;
    CounterHandler c = root_handler<CounterHandler>(h.doc, "c", ContainerType::Counter);
    for (int i = 0; i < steps; ++i) {
        EXPECT_TRUE(h.map("m").insert("k" + std::to_string(i), VeskValue(std::int64_t{i})).has_value());
        if (i == 1) {
            auto child = h.map("m").insert_container("child", MapHandler::new_detached_state().to_handler());
            EXPECT_TRUE(child.has_value());
            EXPECT_TRUE(child->as<MapHandler>()->insert("x", VeskValue(std::int64_t{5})).has_value());
        }
        EXPECT_TRUE(h.list("l").insert(0, VeskValue(std::int64_t{i})).has_value());
        EXPECT_TRUE(h.text("t").insert(0, std::string(2, static_cast<char>('a' + i))).has_value());
        if (i == 2) {
            EXPECT_TRUE(h.text("t").mark(0, 2, "bold", VeskValue(true)).has_value());
        }
        EXPECT_TRUE(c.increment(i + 0.5).has_value());
        h.doc.commit();
        out.push_back(h.doc.oplog_frontiers());
    }
    return out;
}

std::int64_t op_count(VeskDoc& doc) {
    auto guard = doc.inner().oplog->lock();
    return (*guard)->op_count();
}

// The keys of a state table, its version entry left out.
std::size_t record_count(const SharedBytes& table) {
    auto cell = InnerStore::new_kv();
    auto kv = cell->lock();
    EXPECT_TRUE((*kv)->import_all(table).has_value());
    auto n = (*kv)->len();
    return *n - 1;
}

// What a writer must leave as it was.
struct Seen {
    Frontiers state;
    bool detached = false;
    ByteVec snapshot;
    friend bool operator==(const Seen&, const Seen&) = default;
};
Seen seen(VeskDoc& doc) { return Seen{doc.state_frontiers(), doc.is_detached(), *doc.export_(ExportMode::snapshot())}; }

TEST(ShallowExport, WritersLeaveTheDocumentAsTheyFoundIt) {
    struct Row {
        const char* name;
        std::function<ExportMode(const std::vector<Frontiers>&)> mode;
        std::function<void(HandlerDoc& src, const std::vector<Frontiers>&, const ve_core::expected<ByteVec, VeskEncodeError>&)>
            check;
    };
    const std::vector<Row> rows = {
        {"shallow at the latest version", [](const auto& v) { return ExportMode::shallow_snapshot(v.back()); },
         [](HandlerDoc& src, const auto&, const auto& blob) {
             ASSERT_TRUE(blob.has_value()) << blob.error().display();
             SnapshotSections s = sections_of(*blob);
             EXPECT_FALSE(s.state_bytes.has_value());
             // m, its child, l, t and c.
             EXPECT_EQ(record_count(s.shallow_root_state_bytes), 5u);
             HandlerDoc d;
             ASSERT_TRUE(d.doc.import(*blob).has_value());
             EXPECT_EQ(whole(d), whole(src));
             EXPECT_EQ(op_count(d.doc), 1);  // the op the latest frontiers name
             EXPECT_EQ(d.doc.oplog_vv(), src.doc.oplog_vv());
         }},
        {"shallow at a middle version", [](const auto& v) { return ExportMode::shallow_snapshot(v[1]); },
         [](HandlerDoc& src, const auto&, const auto& blob) {
             ASSERT_TRUE(blob.has_value()) << blob.error().display();
             HandlerDoc d;
             ASSERT_TRUE(d.doc.import(*blob).has_value());
             EXPECT_EQ(whole(d), whole(src));
             EXPECT_LT(op_count(d.doc), op_count(src.doc));
         }},
        {"state only at the latest version", [](const auto&) { return ExportMode::state_only(std::nullopt); },
         [](HandlerDoc& src, const auto&, const auto& blob) {
             ASSERT_TRUE(blob.has_value()) << blob.error().display();
             SnapshotSections s = sections_of(*blob);
             EXPECT_FALSE(s.state_bytes.has_value());
             HandlerDoc d;
             ASSERT_TRUE(d.doc.import(*blob).has_value());
             EXPECT_EQ(whole(d), whole(src));
             EXPECT_EQ(op_count(d.doc), 1);
         }},
        {"state only at a middle version", [](const auto& v) { return ExportMode::state_only(v[1]); },
         [](HandlerDoc&, const auto& v, const auto& blob) {
             ASSERT_TRUE(blob.has_value()) << blob.error().display();
             HandlerDoc d;
             ASSERT_TRUE(d.doc.import(*blob).has_value());
             EXPECT_EQ(d.doc.oplog_frontiers(), v[1]);
             EXPECT_EQ(op_count(d.doc), 1);
         }},
        {"snapshot at a middle version", [](const auto& v) { return ExportMode::snapshot_at(v[1]); },
         [](HandlerDoc& src, const auto& v, const auto& blob) {
             ASSERT_TRUE(blob.has_value()) << blob.error().display();
             HandlerDoc at;
             ASSERT_TRUE(at.doc.import(*src.doc.export_(ExportMode::snapshot())).has_value());
             ASSERT_TRUE(at.doc.checkout(v[1]).has_value());
             HandlerDoc d;
             ASSERT_TRUE(d.doc.import(*blob).has_value());
             EXPECT_EQ(whole(d), whole(at));
             EXPECT_EQ(d.doc.oplog_frontiers(), v[1]);
             auto vv = at.doc.inner().oplog->lock();
             EXPECT_EQ(d.doc.oplog_vv(), *(*vv)->oplog_frontiers_to_vv(v[1]));
         }},
        {"frontiers past the op log", [](const auto&) { return ExportMode::snapshot_at(Frontiers(ID{99, 0})); },
         [](HandlerDoc&, const auto&, const auto& blob) {
             ASSERT_FALSE(blob.has_value());
             EXPECT_EQ(blob.error().kind(), VeskEncodeError::Kind::FrontiersNotFound);
         }},
        {"shallow past the op log", [](const auto&) { return ExportMode::shallow_snapshot(Frontiers(ID{99, 3})); },
         [](HandlerDoc&, const auto&, const auto& blob) {
             ASSERT_FALSE(blob.has_value());
             EXPECT_EQ(blob.error().kind(), VeskEncodeError::Kind::FrontiersNotFound);
         }},
    };
    for (bool detached : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (detached ? ", detached" : ""));
            HandlerDoc src;
            auto versions = build(src, 4);
            if (detached) {
                ASSERT_TRUE(src.doc.checkout(versions[2]).has_value());
            }
            int events = 0;
            Subscription sub = src.doc.subscribe_root([&](const SubscriberEvent&) { ++events; });
            const Seen before = seen(src.doc);
            auto blob = src.doc.export_(row.mode(versions));
            EXPECT_EQ(seen(src.doc), before);
            EXPECT_EQ(events, 0);
            if (detached) {
                ASSERT_TRUE(src.doc.attach().has_value());
            }
            row.check(src, versions, blob);
            // The same export twice gives the same bytes.
            if (blob.has_value() && !detached) {
                EXPECT_EQ(*src.doc.export_(row.mode(versions)), *blob);
            }
        }
    }
}

TEST(ShallowExport, LatestStateIsLeftOutUpTo256OpsAfterTheStart) {
    for (std::size_t n : {std::size_t{256}, std::size_t{257}}) {
        SCOPED_TRACE(n);
        HandlerDoc src;
        build(src, 2);
        const Frontiers start = src.doc.oplog_frontiers();
        ASSERT_TRUE(src.text("t").insert(0, std::string(n, 'z')).has_value());
        src.doc.commit();
        auto blob = src.doc.export_(ExportMode::shallow_snapshot(start));
        ASSERT_TRUE(blob.has_value());
        SnapshotSections s = sections_of(*blob);
        EXPECT_EQ(s.state_bytes.has_value(), n == 257);
        if (s.state_bytes.has_value()) {
            EXPECT_EQ(record_count(*s.state_bytes), 1u);  // only the text changed
        }
        HandlerDoc d;
        ASSERT_TRUE(d.doc.import(*blob).has_value());
        EXPECT_EQ(whole(d), whole(src));
    }
}

TEST(ShallowExport, ShallowDocumentsRoundTripAndRefuseWhatTheyLack) {
    HandlerDoc src;
    auto versions = build(src, 4);
    const ByteVec blob = *src.doc.export_(ExportMode::shallow_snapshot(versions[1]));
    HandlerDoc d;
    ASSERT_TRUE(d.doc.import(blob).has_value());
    EXPECT_EQ(whole(d), whole(src));
    // Re-exported at its own start, showing its latest version: the same blob.
    auto again = d.doc.export_(ExportMode::shallow_snapshot(versions[1]));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, blob);
    // Its snapshot is a shallow snapshot, and imports again.
    auto snap = d.doc.export_(ExportMode::snapshot());
    ASSERT_TRUE(snap.has_value()) << snap.error().display();
    HandlerDoc e;
    ASSERT_TRUE(e.doc.import(*snap).has_value());
    EXPECT_EQ(whole(e), whole(src));
    // Versions before the start are gone.
    auto before = d.doc.checkout(versions[0]);
    ASSERT_FALSE(before.has_value());
    EXPECT_EQ(before.error().kind(), VeskError::Kind::SwitchToVersionBeforeShallowRoot);
    EXPECT_FALSE(d.doc.is_detached());
    auto at = d.doc.export_(ExportMode::snapshot_at(versions.back()));
    ASSERT_FALSE(at.has_value());
    EXPECT_EQ(at.error().display(), "Internal error: Not implemented: fork_at on shallow docs");
    auto old = d.doc.export_(ExportMode::snapshot_at(versions[0]));
    ASSERT_FALSE(old.has_value());
    EXPECT_EQ(old.error().kind(), VeskEncodeError::Kind::FrontiersNotFound);
    // Older versions it holds still check out, and edits go on.
    ASSERT_TRUE(d.doc.checkout(versions[2]).has_value());
    ASSERT_TRUE(d.doc.attach().has_value());
    ASSERT_TRUE(d.map("m").insert("after", VeskValue(1)).has_value());
    d.doc.commit();
    HandlerDoc f;
    ASSERT_TRUE(f.doc.import(*d.doc.export_(ExportMode::snapshot())).has_value());
    EXPECT_EQ(whole(f), whole(d));
}

// Moves and sets after the start name elements inserted before it: a blank document
// places them from the start state, whichever import takes the blob; what it then
// writes loads again, and it moves back to the start and forth again.
TEST(ShallowExport, MovesAndSetsOfElementsOlderThanTheStartLoad) {
    HandlerDoc src;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(src.movable("ml").insert(static_cast<std::uint64_t>(i), VeskValue(std::int64_t{i})).has_value());
    }
    ASSERT_TRUE(src.map("m").insert("k", VeskValue(std::int64_t{1})).has_value());
    src.doc.commit();
    const Frontiers start = src.doc.oplog_frontiers();
    const std::string at_start = shown(src.movable("ml").get_value());
    ASSERT_TRUE(src.movable("ml").mov(0, 3).has_value());
    ASSERT_TRUE(src.movable("ml").set(1, VeskValue::string("set")).has_value());
    ASSERT_TRUE(src.movable("ml").mov(2, 0).has_value());
    ASSERT_TRUE(src.map("m").insert("j", VeskValue(std::int64_t{2})).has_value());
    src.doc.commit();
    const std::string latest = shown(src.movable("ml").get_value());
    const ByteVec blob = *src.doc.export_(ExportMode::shallow_snapshot(start));
    for (bool untrusted : {false, true}) {
        SCOPED_TRACE(untrusted ? "a peer's bytes" : "the document's own file");
        HandlerDoc d;
        auto r = untrusted ? d.doc.import_untrusted(blob) : d.doc.import(blob);
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_EQ(shown(d.movable("ml").get_value()), latest);
        EXPECT_EQ(shown(d.map("m").get_value()), shown(src.map("m").get_value()));
        auto snap = d.doc.export_(ExportMode::snapshot());
        ASSERT_TRUE(snap.has_value()) << snap.error().display();
        HandlerDoc e;
        ASSERT_TRUE(e.doc.import_untrusted(*snap).has_value());
        EXPECT_EQ(shown(e.movable("ml").get_value()), latest);
        // The start version shows the elements where the start state holds them.
        auto back = d.doc.checkout(start);
        ASSERT_TRUE(back.has_value()) << back.error().display();
        EXPECT_EQ(shown(d.movable("ml").get_value()), at_start);
        ASSERT_TRUE(d.doc.attach().has_value());
        EXPECT_EQ(shown(d.movable("ml").get_value()), latest);
    }
}

// Four peers: A types five times; D edits after A's third, B after all of A's and D's,
// C after all of A's only. Every op then meets in one document, whose two heads (B's
// and C's) have A's last edit as common ancestor, which D's edit does not follow.
TEST(ShallowExport, AShallowSnapshotOfHistoryWrittenBesideItsStartLoads) {
    HandlerDoc a, b, c, d;
    auto sync = [](HandlerDoc& to, HandlerDoc& from) {
        ASSERT_TRUE(to.doc.import(*from.doc.export_(ExportMode::all_updates())).has_value());
    };
    auto edit = [](HandlerDoc& h, const char* key) {
        ASSERT_TRUE(h.map("m").insert(key, VeskValue(std::int64_t{1})).has_value());
        h.doc.commit();
    };
    for (const char* k : {"a0", "a1", "a2"}) edit(a, k);
    sync(d, a);
    edit(d, "d");
    for (const char* k : {"a3", "a4"}) edit(a, k);
    sync(b, a);
    sync(b, d);
    edit(b, "b");
    sync(c, a);
    edit(c, "c");
    sync(a, b);
    sync(a, c);
    ASSERT_EQ(a.doc.oplog_frontiers().size(), 2u);
    for (const ExportMode& mode : {ExportMode::shallow_snapshot(a.doc.oplog_frontiers()),
                                   ExportMode::shallow_snapshot(c.doc.oplog_frontiers())}) {
        auto blob = a.doc.export_(mode);
        ASSERT_TRUE(blob.has_value()) << blob.error().display();
        HandlerDoc e;
        auto r = e.doc.import(*blob);
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_EQ(shown(e.map("m").get_value()), shown(a.map("m").get_value()));
        EXPECT_EQ(e.doc.oplog_vv(), a.doc.oplog_vv());
        // It edits on and its own snapshot loads.
        edit(e, "e");
        HandlerDoc f;
        ASSERT_TRUE(f.doc.import(*e.doc.export_(ExportMode::snapshot())).has_value());
        EXPECT_EQ(shown(f.map("m").get_value()), shown(e.map("m").get_value()));
    }
}

// A shallow snapshot from a newer peer whose start state holds a container of a kind
// this version does not know: it imports, but the document cannot be written shallow.
TEST(ShallowExport, AnUnknownKindAliveAtTheStartImportsButIsNotWritten) {
    HandlerDoc src;
    build(src, 2);
    const ByteVec real = *src.doc.export_(ExportMode::shallow_snapshot(src.doc.oplog_frontiers()));
    SnapshotSections s = sections_of(real);
    {
        auto cell = InnerStore::new_kv();
        auto kv = cell->lock();
        ASSERT_TRUE((*kv)->import_all(s.shallow_root_state_bytes).has_value());
        ByteVec record;
        record::write_header(record, ContainerType::unknown(9), 1, std::nullopt);
        record.insert(record.end(), {0xAB, 0xCD});
        (*kv)->set(container_id_to_bytes(ContainerID::root(InternalString("future"), ContainerType::unknown(9))),
                   SharedBytes(record));
        s.shallow_root_state_bytes = *(*kv)->export_all();
    }
    ByteVec blob;
    begin_header(blob, EncodeMode::FastSnapshot);
    ASSERT_TRUE(write_snapshot_sections(s, blob).has_value());
    seal_header(blob);

    HandlerDoc d;
    ASSERT_TRUE(d.doc.import(blob).has_value());
    EXPECT_EQ(whole(d), whole(src));
    // Nothing to rebuild: the stored start state goes out as it came, the record kept.
    auto kept = d.doc.export_(ExportMode::snapshot());
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(sections_of(*kept).shallow_root_state_bytes.to_vec(), s.shallow_root_state_bytes.to_vec());
    // Past 256 ops the latest state goes out too; the start is still the stored one, so
    // nothing is rebuilt and the record is kept.
    ASSERT_TRUE(d.text("t").insert(0, std::string(300, 'q')).has_value());
    d.doc.commit();
    auto later = d.doc.export_(ExportMode::snapshot());
    ASSERT_TRUE(later.has_value()) << later.error().display();
    EXPECT_EQ(sections_of(*later).shallow_root_state_bytes.to_vec(), s.shallow_root_state_bytes.to_vec());
    EXPECT_TRUE(sections_of(*later).state_bytes.has_value());
    HandlerDoc reloaded;
    ASSERT_TRUE(reloaded.doc.import(*later).has_value());
    EXPECT_EQ(whole(reloaded), whole(d));
    // A start anywhere else must be rebuilt, which this version cannot do.
    const Frontiers shown = d.doc.state_frontiers();
    auto snap = d.doc.export_(ExportMode::shallow_snapshot(d.doc.oplog_frontiers()));
    ASSERT_FALSE(snap.has_value());
    EXPECT_EQ(snap.error().kind(), VeskEncodeError::Kind::UnknownContainer);
    EXPECT_EQ(d.doc.state_frontiers(), shown);
    EXPECT_FALSE(d.doc.is_detached());
    // Updates need no state: they still go out, and edits go on.
    EXPECT_TRUE(d.doc.export_(ExportMode::all_updates()).has_value());
    ASSERT_TRUE(d.map("m").insert("after", VeskValue(1)).has_value());
    d.doc.commit();
}

}  // namespace
}  // namespace vesk
