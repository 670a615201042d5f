// A document loaded from a snapshot is the same document its history describes: its
// empty, never-edited children are alive and editable, later edits of other peers
// apply to them, and updates its author sends afterwards import cleanly.
#include <gtest/gtest.h>

#include <functional>

#include "peer_fixture.hpp"
#include "vesk/document/doc_api.hpp"
#include "vesk/containers/record/record_payload.hpp"
#include "vesk_test/snapshot_records.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

std::string err(const Result<ImportStatus>& r) { return r.has_value() ? "ok" : r.error().display(); }
template <class T>
std::string err(const Result<T>& r) {
    return r.has_value() ? "ok" : r.error().display();
}

const ContainerID kM = ContainerID::root(InternalString("m"), ContainerType::Map);
const ContainerID kT = ContainerID::root(InternalString("t"), ContainerType::Text);
const ContainerID kL = ContainerID::root(InternalString("l"), ContainerType::List);

TEST(SnapshotLoad, AnEmptyNeverEditedChildTakesLaterEditsOfAnotherPeer) {
    HandlerDoc a, b, c;
    auto e = a.map("m").insert_container("e", ListHandler::new_detached_state().to_handler());
    ASSERT_TRUE(e.has_value());
    a.doc.commit();
    ASSERT_EQ(err(b.doc.import(updates_since(a.doc))), "ok");
    ASSERT_TRUE(b.text("t").insert(0, "a").has_value());
    b.doc.commit();
    const VersionVector at_snapshot = b.doc.oplog_vv();
    ASSERT_EQ(err(c.doc.import(snapshot_bytes(b.doc))), "ok");
    EXPECT_EQ(deep_roots(c.doc, {kM}), deep_roots(b.doc, {kM}));

    auto child = b.map("m").get("e");
    ASSERT_TRUE(child.has_value() && child->has_value());
    ListHandler in_b = *std::get<Handler>(**child).as<ListHandler>();
    ASSERT_TRUE(in_b.insert(0, VeskValue(42)).has_value());
    b.doc.commit();
    ASSERT_EQ(err(c.doc.import(updates_since(b.doc, at_snapshot))), "ok");
    EXPECT_EQ(deep_roots(c.doc, {kM, kT}), "Root(\"m\" Map) = {e: [I64(42)]}\nRoot(\"t\" Text) = String(\"a\")\n");
    EXPECT_EQ(deep_roots(c.doc, {kM, kT}), deep_roots(b.doc, {kM, kT}));
    EXPECT_EQ(snapshot_bytes(c.doc), replayed_snapshot(c.doc));

    // Later valid imports keep being accepted, in either direction.
    const VersionVector c_before = c.doc.oplog_vv();
    const VersionVector b_before = b.doc.oplog_vv();
    ASSERT_TRUE(b.text("t").insert(1, "bc").has_value());
    ASSERT_TRUE(in_b.insert(1, VeskValue(7)).has_value());
    b.doc.commit();
    ASSERT_TRUE(c.text("t").insert(0, "z").has_value());
    c.doc.commit();
    ASSERT_EQ(err(c.doc.import(updates_since(b.doc, c_before))), "ok");
    ASSERT_EQ(err(b.doc.import(updates_since(c.doc, b_before))), "ok");
    EXPECT_EQ(deep_roots(c.doc, {kM, kT}), deep_roots(b.doc, {kM, kT}));
    EXPECT_EQ(snapshot_bytes(c.doc), snapshot_bytes(b.doc));
}


// One kind of empty child and the edit that fills it.
struct ChildKind {
    const char* name;
    std::function<Handler()> make;
    std::function<Result<void>(Handler&)> edit;
};

std::vector<ChildKind> child_kinds() {
    return {
        {"List", [] { return ListHandler::new_detached_state().to_handler(); },
         [](Handler& h) { return h.as<ListHandler>()->insert(0, VeskValue(1)); }},
        {"MovableList", [] { return MovableListHandler::new_detached_state().to_handler(); },
         [](Handler& h) { return h.as<MovableListHandler>()->insert(0, VeskValue(1)); }},
        {"Map", [] { return MapHandler::new_detached_state().to_handler(); },
         [](Handler& h) { return h.as<MapHandler>()->insert("k", VeskValue(1)); }},
        {"Text", [] { return TextHandler::new_detached_state().to_handler(); },
         [](Handler& h) { return h.as<TextHandler>()->insert(0, "x"); }},
    };
}

// What happens between the child's creation and the snapshot a second document loads.
enum class Later { Nothing, SamePeer, OtherPeer, AuthorRenewsPeer, LoaderRenewsPeer };

Handler child_of(HandlerDoc& d) {
    auto got = d.map("m").get("e");
    EXPECT_TRUE(got.has_value() && got->has_value() && std::holds_alternative<Handler>(**got));
    return std::get<Handler>(**got);
}

TEST(SnapshotLoad, EveryEmptyChildIsEditableAfterLoadAndConverges) {
    const std::vector<std::pair<Later, const char*>> laters = {
        {Later::Nothing, "no later change"},
        {Later::SamePeer, "later change by the same peer"},
        {Later::OtherPeer, "later change by another peer"},
        {Later::AuthorRenewsPeer, "author renews its peer, then edits"},
        {Later::LoaderRenewsPeer, "loader renews its peer before editing"},
    };
    for (const ChildKind& kind : child_kinds()) {
        for (const auto& [later, what] : laters) {
            SCOPED_TRACE(std::string(kind.name) + ", " + what);
            HandlerDoc author, other, loader;
            ASSERT_TRUE(author.map("m").insert_container("e", kind.make()).has_value());
            author.doc.commit();
            HandlerDoc* source = &author;
            switch (later) {
                case Later::Nothing:
                case Later::LoaderRenewsPeer: break;
                case Later::SamePeer:
                    ASSERT_TRUE(author.text("t").insert(0, "a").has_value());
                    author.doc.commit();
                    break;
                case Later::OtherPeer:
                    ASSERT_EQ(err(other.doc.import(updates_since(author.doc))), "ok");
                    ASSERT_TRUE(other.text("t").insert(0, "a").has_value());
                    other.doc.commit();
                    source = &other;
                    break;
                case Later::AuthorRenewsPeer:
                    author.doc.renew_peer_id();
                    ASSERT_TRUE(author.text("t").insert(0, "a").has_value());
                    author.doc.commit();
                    break;
            }
            ASSERT_EQ(err(loader.doc.import(snapshot_bytes(source->doc))), "ok");
            if (later == Later::LoaderRenewsPeer) loader.doc.renew_peer_id();
            EXPECT_TRUE(loader.doc.has_container(child_of(loader).id()));
            const VersionVector loaded = loader.doc.oplog_vv();
            Handler child = child_of(loader);
            ASSERT_EQ(err(kind.edit(child)), "ok");
            loader.doc.commit();
            ASSERT_EQ(err(source->doc.import(updates_since(loader.doc, loaded))), "ok");
            EXPECT_EQ(deep_roots(loader.doc, {kM, kT}), deep_roots(source->doc, {kM, kT}));
            EXPECT_EQ(snapshot_bytes(loader.doc), snapshot_bytes(source->doc));
            EXPECT_EQ(snapshot_bytes(loader.doc), replayed_snapshot(loader.doc));
        }
    }
}

// The author keeps editing after the snapshot; its updates since the loaded version
// import into the loaded document as into one rebuilt from the history. The history
// spans many blocks of the author's peer, of which the loaded document has opened
// only some.
TEST(SnapshotLoad, UpdatesOfTheSnapshotsAuthorSinceItsVersionImport) {
    for (bool merging : {true, false}) {
        SCOPED_TRACE(merging ? "commits merge into one change" : "every commit its own change");
        HandlerDoc author, loader;
        author.doc.set_change_merge_interval(merging ? 1000 : -1);
        ListHandler list = author.list("l");
        for (int round = 0; round < 40; ++round) {
            ASSERT_TRUE(author.text("t").insert(0, std::string(300, static_cast<char>('a' + round % 26))).has_value());
            ASSERT_TRUE(list.insert(0, VeskValue(round)).has_value());
            ASSERT_TRUE(author.map("m").insert("k" + std::to_string(round % 7), VeskValue(round)).has_value());
            author.doc.commit();
        }
        ASSERT_EQ(err(loader.doc.import(snapshot_bytes(author.doc))), "ok");
        // Reads and an edit open some of the stored blocks.
        ASSERT_EQ(err(loader.text("t").insert(5, "x")), "ok");
        ASSERT_EQ(err(loader.list("l").delete_(3, 1)), "ok");
        loader.doc.commit();
        const VersionVector at_load = author.doc.oplog_vv();
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(author.text("t").insert(0, "ab").has_value());
            ASSERT_TRUE(author.map("m").insert("k", VeskValue(round)).has_value());
            ASSERT_TRUE(list.insert(1, VeskValue(round)).has_value());
            author.doc.commit();
        }
        ASSERT_EQ(err(loader.doc.import(updates_since(author.doc, at_load))), "ok");
        ASSERT_EQ(err(author.doc.import(updates_since(loader.doc, at_load))), "ok");
        EXPECT_EQ(deep_roots(loader.doc, {kM, kT, kL}), deep_roots(author.doc, {kM, kT, kL}));
        EXPECT_EQ(loader.doc.oplog_vv(), author.doc.oplog_vv());
        EXPECT_EQ(state_table(snapshot_bytes(loader.doc)), state_table(replayed_snapshot(loader.doc)));
        // The document stays usable.
        ASSERT_EQ(err(loader.text("t").insert(0, "z")), "ok");
        loader.doc.commit();
    }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// What a blank document may have been asked before its first import: nothing, to write
// a snapshot (of nothing), or to write a snapshot and updates twice.
enum class Prior { Nothing, OneSnapshot, SeveralExports };

void ask(HandlerDoc& d, Prior prior) {
    if (prior == Prior::Nothing) return;
    (void)snapshot_bytes(d.doc);
    if (prior == Prior::OneSnapshot) return;
    (void)updates_since(d.doc);
    (void)snapshot_bytes(d.doc);
}

// The snapshot with the record under `key` changed by `damage` in every state table
// that holds it (a shallow snapshot may keep it in its start state only), and the blob
// re-sealed.
ByteVec with_record_changed(const ByteVec& blob, const ByteVec& key, const std::function<void(ByteVec&)>& damage) {
    auto sections = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(blob).subspan(kExportHeaderLen)));
    EXPECT_TRUE(sections.has_value());
    if (!sections.has_value()) return {};
    std::vector<SharedBytes*> tables{&sections->shallow_root_state_bytes};
    if (sections->state_bytes.has_value()) tables.push_back(&*sections->state_bytes);
    int changed = 0;
    for (SharedBytes* table : tables) {
        if (table->empty()) continue;
        MemKvStore kv(4096, CompressionType::LZ4, false);
        EXPECT_TRUE(kv.import_all(*table).has_value());
        auto rec = kv.get(key);
        if (!rec.has_value() || !rec->has_value()) continue;
        ByteVec broken((*rec)->span().begin(), (*rec)->span().end());
        damage(broken);
        kv.set(key, SharedBytes(broken));
        *table = *kv.export_all();
        ++changed;
    }
    EXPECT_GT(changed, 0) << "no state table holds the record";
    ByteVec out;
    begin_header(out, EncodeMode::FastSnapshot);
    EXPECT_TRUE(write_snapshot_sections(*sections, out).has_value());
    seal_header(out);
    return out;
}

ByteVec with_record_cut(const ByteVec& blob, const ByteVec& key) {
    return with_record_changed(blob, key, [](ByteVec& r) { r.resize(r.size() - 3); });
}

// The record under `key` in whichever state table of a snapshot holds it (the latest
// state first).
ByteVec stored_record(const ByteVec& blob, const ByteVec& key) {
    auto sections = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(blob).subspan(kExportHeaderLen)));
    EXPECT_TRUE(sections.has_value());
    if (!sections.has_value()) return {};
    std::vector<SharedBytes*> tables;
    if (sections->state_bytes.has_value()) tables.push_back(&*sections->state_bytes);
    tables.push_back(&sections->shallow_root_state_bytes);
    for (SharedBytes* table : tables) {
        if (table->empty()) continue;
        MemKvStore kv(4096, CompressionType::LZ4, false);
        EXPECT_TRUE(kv.import_all(*table).has_value());
        auto rec = kv.get(key);
        if (rec.has_value() && rec->has_value()) return ByteVec((*rec)->span().begin(), (*rec)->span().end());
    }
    ADD_FAILURE() << "no state table holds the record";
    return {};
}

// A blank document that wrote a snapshot should still be blank: a snapshot it imports
// next should be taken whole, state table included, as by a document nothing was asked
// of, so that a record damaged in that table answers its reads with a decode error in
// both. Today the snapshot's version stays in the written document's record store, the
// document no longer counts as blank, and the snapshot is rebuilt from its history
// alone. Disabled until taking the table there is safe: the seeded import mutations
// then reach a damaged text record whose failed edit leaves the next snapshot export
// answering an internal error.
TEST(SnapshotLoad, ABlankDocumentThatWroteASnapshotTakesTheNextOneWhole) {
    HandlerDoc src;
    MovableListHandler clips = src.movable("clips");
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(clips.insert(k, VeskValue(std::int64_t{k})).has_value());
    ASSERT_TRUE(src.map("other").insert("k", VeskValue(std::int64_t{1})).has_value());
    src.doc.commit();
    ASSERT_TRUE(clips.insert(5, VeskValue(std::int64_t{5})).has_value());
    src.doc.commit();
    const ContainerID clips_id = ContainerID::root(InternalString("clips"), ContainerType::MovableList);
    const ContainerID other_id = ContainerID::root(InternalString("other"), ContainerType::Map);
    const ByteVec key = container_id_to_bytes(clips_id);
    struct Source {
        const char* name;
        ExportMode mode;
    };
    const Source sources[] = {
        {"snapshot", ExportMode::snapshot()},
        {"shallow snapshot", ExportMode::shallow_snapshot(src.doc.oplog_frontiers())},
    };
    for (const Source& source : sources) {
        const ByteVec good = export_or_fail(src.doc, source.mode);
        const ByteVec bad = with_record_cut(good, key);
        for (Prior prior : {Prior::Nothing, Prior::OneSnapshot, Prior::SeveralExports}) {
            SCOPED_TRACE(fmt::format("{}, prior asks {}", source.name, static_cast<int>(prior)));
            HandlerDoc whole;
            ask(whole, prior);
            ASSERT_EQ(err(whole.doc.import(good)), "ok");
            EXPECT_EQ(deep_roots(whole.doc, {clips_id, other_id}), deep_roots(src.doc, {clips_id, other_id}));
            EXPECT_EQ(state_table(snapshot_bytes(whole.doc)), state_table(export_or_fail(src.doc, source.mode)));
            ASSERT_TRUE(whole.map("other").insert("after", VeskValue(std::int64_t{2})).has_value());
            whole.doc.commit();

            HandlerDoc damaged;
            ask(damaged, prior);
            ASSERT_EQ(err(damaged.doc.import(bad)), "ok");
            auto read = doc_api::movable_list_get(damaged.movable("clips"), 0);
            ASSERT_FALSE(read.has_value()) << "the damaged record was not read";
            EXPECT_EQ(read.error().kind(), VeskError::Kind::DecodeError) << read.error().display();
            EXPECT_EQ(shown(damaged.map("other").get_value()), "Map({\"k\": I64(1)})");
            ASSERT_TRUE(damaged.map("other").insert("after", VeskValue(std::int64_t{2})).has_value());
            damaged.doc.commit();
        }
    }
}

// One root container of each kind whose record a test damages, and an edit of it.
struct DamagedRoot {
    const char* name;
    ContainerID id;
    std::function<Result<void>(HandlerDoc&)> edit;
};

std::vector<DamagedRoot> damaged_roots() {
    return {
        {"Text", ContainerID::root(InternalString("t"), ContainerType::Text),
         [](HandlerDoc& d) { return d.text("t").insert(1, "x"); }},
        {"List", ContainerID::root(InternalString("l"), ContainerType::List),
         [](HandlerDoc& d) { return d.list("l").insert(1, VeskValue(9)); }},
        {"MovableList", ContainerID::root(InternalString("ml"), ContainerType::MovableList),
         [](HandlerDoc& d) { return d.movable("ml").insert(1, VeskValue(9)); }},
        {"Map", ContainerID::root(InternalString("m"), ContainerType::Map),
         [](HandlerDoc& d) { return d.map("m").insert("new", VeskValue(9)); }},
    };
}

// Ways a record is damaged that leave its header readable.
struct Damage {
    const char* name;
    std::function<void(ByteVec&)> apply;
};

std::vector<Damage> damages() {
    return {
        {"cut short by three bytes", [](ByteVec& r) { r.resize(r.size() - 3); }},
        {"cut short by one byte", [](ByteVec& r) { r.pop_back(); }},
        {"last four bytes overwritten", [](ByteVec& r) { std::fill(r.end() - 4, r.end(), std::uint8_t{0xFF}); }},
        // The value cannot be read either, so neither can the children it names.
        {"cut to its header and a count of 100",
         [](ByteVec& r) {
             auto header = record::read_header(r);
             ASSERT_TRUE(header.has_value());
             r.resize(header->payload_offset);
             r.push_back(100);
         }},
    };
}

// A source document with a root of every kind, a few edits each, over two commits.
// The version after the first commit is returned in `first`.
void fill_every_kind(HandlerDoc& src, Frontiers& first) {
    ASSERT_TRUE(src.text("t").insert(0, "hello world").has_value());
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(src.list("l").insert(k, VeskValue(k)).has_value());
        ASSERT_TRUE(src.movable("ml").insert(k, VeskValue(k * 10)).has_value());
        ASSERT_TRUE(src.map("m").insert("k" + std::to_string(k), VeskValue(k)).has_value());
    }
    src.doc.commit();
    first = src.doc.oplog_frontiers();
    ASSERT_TRUE(src.text("t").insert(5, ",").has_value());
    // Enough ops after the first commit that a shallow snapshot from there carries the
    // latest state too.
    ASSERT_TRUE(src.text("t").insert(0, std::string(300, 'a')).has_value());
    ASSERT_TRUE(src.list("l").delete_(0, 1).has_value());
    ASSERT_TRUE(src.movable("ml").insert(0, VeskValue(-1)).has_value());
    ASSERT_TRUE(src.map("m").delete_("k0").has_value());
    src.doc.commit();
}

// A record that does not decode and was never changed is the document's own data as far
// as it knows: the document writes it back byte for byte, an edit of it refuses with a
// decode error and changes nothing, and every other container keeps working.
TEST(SnapshotLoad, ADamagedRecordIsWrittenBackAsReadAndRefusesEdits) {
    HandlerDoc src;
    Frontiers first;
    fill_every_kind(src, first);
    if (::testing::Test::HasFatalFailure()) return;
    struct Source {
        const char* name;
        ExportMode mode;
        int later_ops;  // typed into the loaded document before it writes
    };
    // A shallow document writes its stored start as it is, and past a few hundred ops
    // also the records that changed since. Every container has ops after the earlier
    // start, so a writer that rebuilt the start would have to read the damaged record.
    const Source sources[] = {
        {"snapshot", ExportMode::snapshot(), 0},
        {"shallow snapshot at the latest version", ExportMode::shallow_snapshot(src.doc.oplog_frontiers()), 0},
        {"shallow snapshot at an earlier version", ExportMode::shallow_snapshot(first), 0},
        {"shallow snapshot at the latest version, many ops later", ExportMode::shallow_snapshot(src.doc.oplog_frontiers()), 300},
    };
    std::vector<ContainerID> all_roots;
    for (const DamagedRoot& r : damaged_roots()) all_roots.push_back(r.id);
    for (const Source& source : sources) {
    const ByteVec good = export_or_fail(src.doc, source.mode);
    for (const DamagedRoot& root : damaged_roots()) {
        const ByteVec key = container_id_to_bytes(root.id);
        for (const Damage& damage : damages()) {
            SCOPED_TRACE(fmt::format("{}, {}, {}", source.name, root.name, damage.name));
            ByteVec record = stored_record(good, key);
            damage.apply(record);
            const ByteVec bad = with_record_changed(good, key, damage.apply);
            for (Prior prior : {Prior::Nothing, Prior::OneSnapshot, Prior::SeveralExports}) {
                SCOPED_TRACE(fmt::format("prior asks {}", static_cast<int>(prior)));
                HandlerDoc d;
                ask(d, prior);
                ASSERT_EQ(err(d.doc.import(bad)), "ok");
                // Edits elsewhere, typed one by one.
                for (int k = 0; k < source.later_ops; ++k) ASSERT_TRUE(d.map("typing").insert("k", VeskValue(k)).has_value());
                d.doc.commit();
                const VersionVector loaded = d.doc.oplog_vv();
                const std::string before = deep_roots(d.doc, all_roots);

                // Twice: a refused edit leaves nothing behind that a second one trips over.
                for (int attempt = 0; attempt < 2; ++attempt) {
                    auto edited = root.edit(d);
                    ASSERT_FALSE(edited.has_value()) << "the damaged record was not read";
                    EXPECT_EQ(edited.error().kind(), VeskError::Kind::DecodeError) << edited.error().display();
                    d.doc.commit();
                    EXPECT_EQ(d.doc.oplog_vv(), loaded);
                    EXPECT_EQ(deep_roots(d.doc, all_roots), before);
                }

                // Written back as read, whatever else the document writes.
                auto saved = d.doc.export_(ExportMode::snapshot());
                ASSERT_TRUE(saved.has_value()) << saved.error().display();
                EXPECT_EQ(stored_record(*saved, key), record);
                auto updates = d.doc.export_(ExportMode::all_updates());
                ASSERT_TRUE(updates.has_value()) << updates.error().display();

                // The other containers read as in the source and take edits.
                for (const DamagedRoot& other : damaged_roots()) {
                    if (other.id == root.id) continue;
                    EXPECT_EQ(deep_roots(d.doc, {other.id}), deep_roots(src.doc, {other.id})) << other.name;
                    EXPECT_EQ(err(other.edit(d)), "ok") << other.name;
                }
                d.doc.commit();
                auto after_edits = d.doc.export_(ExportMode::snapshot());
                ASSERT_TRUE(after_edits.has_value()) << after_edits.error().display();
                EXPECT_EQ(stored_record(*after_edits, key), record);

                // A document loaded from what was written holds the same record and
                // refuses the same edit.
                HandlerDoc next;
                ASSERT_EQ(err(next.doc.import(*after_edits)), "ok");
                auto again = root.edit(next);
                ASSERT_FALSE(again.has_value());
                EXPECT_EQ(again.error().kind(), VeskError::Kind::DecodeError) << again.error().display();
                EXPECT_EQ(stored_record(snapshot_bytes(next.doc), key), record);
            }
        }
    }
    }
}


// What a move to another version answered: a value, or an error's kind and text.
struct Answer {
    enum class Kind { Value, DecodeError, Other };
    Kind kind = Kind::Value;
    std::string text;
};

Answer answer_of(const Result<void>& r) {
    if (r.has_value()) return {};
    const bool decode = r.error().kind() == VeskError::Kind::DecodeError ||
                        r.error().kind() == VeskError::Kind::DecodeDataCorruptionError;
    return {decode ? Answer::Kind::DecodeError : Answer::Kind::Other, r.error().display()};
}

Answer answer_of(const ve_core::expected<ByteVec, VeskEncodeError>& r) {
    if (r.has_value()) return {};
    return {r.error().kind() == VeskEncodeError::Kind::DecodeError ? Answer::Kind::DecodeError : Answer::Kind::Other,
            r.error().display()};
}

// One way of showing the document at another version.
struct Move {
    const char* name;
    std::function<Answer(VeskDoc&, const Frontiers&)> run;
};

std::vector<Move> moves() {
    return {
        {"checkout and back",
         [](VeskDoc& d, const Frontiers& f) {
             auto there = d.checkout(f);
             return there.has_value() ? answer_of(d.attach()) : answer_of(there);
         }},
        {"snapshot at", [](VeskDoc& d, const Frontiers& f) { return answer_of(d.export_(ExportMode::snapshot_at(f))); }},
        {"shallow snapshot", [](VeskDoc& d, const Frontiers& f) { return answer_of(d.export_(ExportMode::shallow_snapshot(f))); }},
        {"state-only snapshot", [](VeskDoc& d, const Frontiers& f) { return answer_of(d.export_(ExportMode::state_only(f))); }},
    };
}

// A move to a version before the last edits of a container whose record does not
// decode must read the record: it answers a decode error, leaves the document as it
// was (attached, at its latest version, saving the same bytes), and the document
// keeps taking edits. A document loaded from a shallow snapshot writes its stored
// start as it is and cannot be forked at an older version.
TEST(SnapshotLoad, MovesThroughADamagedRecordAnswerDecodeErrorsAndChangeNothing) {
    HandlerDoc src;
    Frontiers first;
    fill_every_kind(src, first);
    if (::testing::Test::HasFatalFailure()) return;
    struct Source {
        const char* name;
        ExportMode mode;
        // What each move answers, in the order of moves().
        std::vector<Answer::Kind> answers;
        const char* refusal;  // the text of an Other answer
    };
    using K = Answer::Kind;
    const Source sources[] = {
        {"snapshot", ExportMode::snapshot(), {K::DecodeError, K::DecodeError, K::DecodeError, K::DecodeError}, ""},
        {"shallow snapshot at the first version",
         ExportMode::shallow_snapshot(first),
         {K::DecodeError, K::Other, K::Value, K::DecodeError},
         "Internal error: Not implemented: fork_at on shallow docs"},
    };
    std::vector<ContainerID> all_roots;
    for (const DamagedRoot& r : damaged_roots()) all_roots.push_back(r.id);
    for (const Source& source : sources) {
        const ByteVec good = export_or_fail(src.doc, source.mode);
        for (const DamagedRoot& root : damaged_roots()) {
            const ByteVec key = container_id_to_bytes(root.id);
            for (const Damage& damage : damages()) {
                const ByteVec bad = with_record_changed(good, key, damage.apply);
                const std::vector<Move> all_moves = moves();
                for (std::size_t m = 0; m < all_moves.size(); ++m) {
                    const Move& move = all_moves[m];
                    SCOPED_TRACE(fmt::format("{}, {}, {}, {}", source.name, root.name, damage.name, move.name));
                    HandlerDoc d;
                    ASSERT_EQ(err(d.doc.import(bad)), "ok");
                    const Frontiers latest = d.doc.oplog_frontiers();
                    const ByteVec saved = snapshot_bytes(d.doc);
                    const std::string shown_before = deep_roots(d.doc, all_roots);
                    // Twice: a refused move leaves nothing behind that a second one trips over.
                    for (int attempt = 0; attempt < 2; ++attempt) {
                        const Answer got = move.run(d.doc, first);
                        EXPECT_EQ(got.kind, source.answers[m]) << got.text;
                        if (got.kind == K::Other) {
                            EXPECT_EQ(got.text, source.refusal);
                        }
                        EXPECT_FALSE(d.doc.is_detached());
                        EXPECT_EQ(d.doc.state_frontiers(), latest);
                        EXPECT_EQ(deep_roots(d.doc, all_roots), shown_before);
                        EXPECT_EQ(snapshot_bytes(d.doc), saved);
                    }
                    // The damaged container still refuses its edit; the others take theirs.
                    auto edited = root.edit(d);
                    ASSERT_FALSE(edited.has_value());
                    EXPECT_EQ(edited.error().kind(), VeskError::Kind::DecodeError) << edited.error().display();
                    for (const DamagedRoot& other : damaged_roots()) {
                        if (other.id != root.id) {
                            EXPECT_EQ(err(other.edit(d)), "ok") << other.name;
                        }
                    }
                    d.doc.commit();
                    auto after = d.doc.export_(ExportMode::snapshot());
                    ASSERT_TRUE(after.has_value()) << after.error().display();
                    EXPECT_EQ(stored_record(*after, key), stored_record(saved, key));
                }
            }
        }
    }
}


// A record that reads well but holds an older state than its history says (here the
// record each root had at the first version): a move whose diff does not fit it
// answers a decode error too, and leaves the document as it was.
TEST(SnapshotLoad, AStoredStateBehindItsHistoryAnswersDecodeErrorsToMoves) {
    HandlerDoc src;
    Frontiers first;
    fill_every_kind(src, first);
    if (::testing::Test::HasFatalFailure()) return;
    HandlerDoc early;
    ASSERT_EQ(err(early.doc.import(export_or_fail(src.doc, ExportMode::snapshot_at(first)))), "ok");
    const ByteVec early_snapshot = snapshot_bytes(early.doc);
    const ByteVec good = snapshot_bytes(src.doc);
    for (const DamagedRoot& root : damaged_roots()) {
        const ByteVec key = container_id_to_bytes(root.id);
        const ByteVec old_record = stored_record(early_snapshot, key);
        const ByteVec bad = with_record_changed(good, key, [&](ByteVec& r) { r = old_record; });
        for (const Move& move : moves()) {
            SCOPED_TRACE(fmt::format("{}, {}", root.name, move.name));
            HandlerDoc d;
            ASSERT_EQ(err(d.doc.import(bad)), "ok");
            const ByteVec saved = snapshot_bytes(d.doc);
            const Answer got = move.run(d.doc, first);
            // The text's diff deletes more than the older record holds; the other
            // kinds' diffs may fit it.
            if (root.id.get_type() == ContainerType::Text) {
                EXPECT_EQ(got.kind, Answer::Kind::DecodeError) << got.text;
            } else {
                EXPECT_NE(got.kind, Answer::Kind::Other) << got.text;
            }
            EXPECT_FALSE(d.doc.is_detached());
            EXPECT_EQ(d.doc.state_frontiers(), d.doc.oplog_frontiers());
            if (got.kind != Answer::Kind::Value) {
                EXPECT_EQ(snapshot_bytes(d.doc), saved);
            }
            for (const DamagedRoot& other : damaged_roots()) {
                if (other.id != root.id) {
                    EXPECT_EQ(err(other.edit(d)), "ok") << other.name;
                }
            }
            d.doc.commit();
            EXPECT_TRUE(d.doc.export_(ExportMode::snapshot()).has_value());
        }
    }
}

}  // namespace
}  // namespace vesk
