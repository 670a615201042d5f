/*
 * Checks that container records survive loading, reading, editing and saving without needless
 * rewriting, and that snapshot sections load into a state. SavedDoc supplies a table of four
 * records, which tests decode into a fresh StateFixture before touching containers and looking at
 * wrappers, write counts or stored bytes. A wrapper can hold its record bytes, a decoded value and
 * a built state; a change drops the first two, and encode_all produces the record again. Direct
 * access to the key-value store goes through its lock, held for a short scope.
 */
#include <gtest/gtest.h>

#include "../state/state_fixture.hpp"
#include "vesk/containers/record/record_payload.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

using testing::CountingKv;
using testing::StateFixture;

// Two upper-case digits per byte with a space between, so bytes 0, 2, 10 read "00 02 0A" and a
// mismatch shows where it lies.
std::string hex(ByteSpan bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) out += fmt::format("{}{:02X}", i == 0 ? "" : " ", bytes[i]);
    return out;
}

// A missing key and a failed read both give empty bytes, so callers can treat an empty result as
// no record.
SharedBytes kv_get(InnerStore& store, const ContainerID& id) {
    auto kv = store.kv()->lock();
    auto got = (*kv)->get(container_id_to_bytes(id));
    return got.has_value() && got->has_value() ? **got : SharedBytes();
}

// A saved document: root map "project" with a text under "title" and a number, a root
// list of two values, and a record of a kind this build does not know (9).
struct SavedDoc {
    ContainerID project = ContainerID::root(InternalString("project"), ContainerType::Map);
    ContainerID list = ContainerID::root(InternalString("clips"), ContainerType::List);
    // Replaced in the constructor by the id that the creating op really gets.
    ContainerID text = ContainerID::normal(0, 0, ContainerType::Text);
    ContainerID unknown = ContainerID::normal(7, 50, ContainerType::unknown(9));
    // Kept beside the table so that tests can compare the stored record with the exact bytes put
    // in.
    ByteVec unknown_record;
    SharedBytes table;

    SavedDoc() {
        StateFixture f;
        const ContainerIdx p = f.idx_of(project);
        const ContainerIdx t = f.map_child(p, "title", ContainerType::Text);
        text = f.id_of(t);
        EXPECT_TRUE(f.map_set(p, "fps", VeskValue(25)).has_value());
        EXPECT_TRUE(f.text_insert(t, 0, "Opening").has_value());
        EXPECT_TRUE(f.list_insert(f.idx_of(list), 0, {VeskValue(1), VeskValue::string("b")}).has_value());
        // The three are the project map, its text and the list. The unknown record goes straight
        // into the store below and is not part of this count.
        EXPECT_EQ(f.state.store().inner().encode_all(), 3u);
        // The header gives depth 2 and the project as parent; the three bytes added after it are a
        // body in no known format. No op can build such a container, so the record is written by
        // hand.
        record::write_header(unknown_record, ContainerType::unknown(9), 2, project);
        unknown_record.insert(unknown_record.end(), {0xAB, 0xCD, 0xEF});
        // Declared after the fixture, so the lock is released before the fixture and its store are
        // destroyed.
        auto kv = f.state.store().inner().kv()->lock();
        (*kv)->set(container_id_to_bytes(unknown), SharedBytes(unknown_record));
        table = *(*kv)->export_all();
    }
};

TEST(ContainerStore, NewStoreReadsNothingAndCreatesEmptyStates) {
    std::atomic<int> reads{0};
    StateFixture f(CountingKv::make(&reads, nullptr));
    const ContainerIdx m = f.root("m", ContainerType::Map);
    // Success with a null wrapper means that the container is absent, which is different from an
    // error. A store that was never given a table can answer this without a lookup.
    auto w = f.state.store().inner().get_wrapper_loaded(m);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(*w, nullptr);
    EXPECT_EQ(reads.load(), 0);
    for (ContainerType type : {ContainerType::Map, ContainerType::List, ContainerType::Text, ContainerType::MovableList,
                               ContainerType::Counter}) {
        // The kind is part of the name, so the five roots are distinct in name as well as in type.
        const ContainerIdx idx = f.root(("r" + to_string(type)).c_str(), type);
        auto s = f.state.store().get_or_create_mut(idx);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ((*s)->kind(), record::state_kind_of(type));
        EXPECT_EQ((*s)->idx(), idx);
    }
    // Creating the five states did not look for saved records either.
    EXPECT_EQ(reads.load(), 0);
}

// Records are written in 4096-byte Zstandard blocks at the document level; blocks of records
// favour decompression speed, since loading every container decompresses all of them.
TEST(ContainerStore, RecordStoreSettings) {
    auto cell = InnerStore::new_kv();
    auto kv = cell->lock();
    // The cast gives null if the cell holds another kind of store, and the assert stops the test
    // before the pointer is used.
    auto* mem = dynamic_cast<MemKvStore*>(kv->get());
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(mem->compression_level(), document_compression_level());
    EXPECT_TRUE(mem->favor_decode_speed());
    EXPECT_NE(mem->debug().find("block_size: 4096, compression_type: Zstd, should_encode_none: false"), std::string::npos);
}

// A record is written back with the header it was read with, whatever the wrapper went
// through: read, value decoded, changed (record dropped), written again, changed again.
TEST(ContainerStore, RecordHeaderOutlivesTheRecordItWasReadFrom) {
    struct Case {
        const char* name;
        std::uint64_t depth;
        std::optional<ContainerID> parent;
    };
    const Case cases[] = {
        {"no parent", 1, std::nullopt},
        {"under a root map", 2, ContainerID::root(InternalString("p"), ContainerType::Map)},
        {"under a list", 7, ContainerID::normal(3, 9, ContainerType::List)},
        {"depth past 32 bits", (std::uint64_t{1} << 40) + 5, ContainerID::normal(1, 2, ContainerType::Map)},
        {"largest depth", ~std::uint64_t{0}, ContainerID::normal(1, 2, ContainerType::Text)},
    };
    // The wrapper is tested without an arena or a document, so an index made by hand is enough.
    const ContainerIdx idx = ContainerIdx::from_index_and_type(0, ContainerType::Map);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapState st(idx);
        st.apply_local_op(RawOpContent(OpContent(MapKeySet{InternalString("k"), VeskValue(4)})), IdFull{7, 0, 0});
        ContainerState state(std::move(st));
        // The header comes from the case and the body from the map state, so the same content is
        // tried with different depths and parents.
        const SharedBytes record = encode_record(ContainerType::Map, c.depth, c.parent, state);
        auto w = ContainerWrapper::new_from_bytes(record);
        ASSERT_TRUE(w.has_value()) << w.error().display();
        // Holds the wrapper by reference, so each call looks at the form it has at that moment.
        auto header_is_kept = [&](const char* form) {
            SCOPED_TRACE(form);
            EXPECT_EQ(w->depth(), c.depth);
            EXPECT_EQ(w->parent(), c.parent);
        };
        header_is_kept("read");
        auto v = w->get_value(idx, StateContext{});
        ASSERT_TRUE(v.has_value()) << v.error().display();
        EXPECT_EQ(v->as_map()->data->at("k"), VeskValue(4));
        header_is_kept("value decoded");
        // The first pass drops the record that was read in; the second drops one that the wrapper
        // wrote itself. The header has to survive both.
        for (int change = 0; change < 2; ++change) {
            // Asking for the mutable state counts as a change even if nothing is altered: the
            // record and the decoded value are dropped because the caller could now make them
            // stale.
            ASSERT_TRUE(w->get_state_mut(idx, StateContext{}).has_value());
            EXPECT_FALSE(w->bytes().has_value());
            EXPECT_FALSE(w->has_value());
            header_is_kept("changed");
            // The content was not really altered, so the rebuilt record must equal the first one
            // byte for byte, header included.
            EXPECT_EQ(hex(w->encode()), hex(record));
            ASSERT_TRUE(w->bytes().has_value());
            // With a record at hand, encode returns the same buffer and does not build another.
            EXPECT_TRUE(SharedBytes::same_buffer(*w->bytes(), w->encode()));
            header_is_kept("written");
        }
    }
}

TEST(ContainerStore, DecodedMapValueLeavesStateUnbuiltAndRecordUnwritten) {
    SavedDoc saved;
    std::atomic<int> writes{0};
    StateFixture f(CountingKv::make(nullptr, &writes));
    auto fr = f.state.store().inner().decode(saved.table);
    ASSERT_TRUE(fr.has_value());
    // Decoding succeeded, but the table carries no version entry, so the inner optional is empty.
    EXPECT_FALSE(fr->has_value());
    const ContainerIdx p = f.idx_of(saved.project);
    auto v = f.value(p);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->as_map()->data->at("fps"), VeskValue(25));
    ContainerWrapper* w = f.state.store().inner().get_wrapper(p);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->has_value());
    // The value was read from the record directly. With no state built, the record is still
    // current, which is why encode_all has nothing to write.
    EXPECT_FALSE(w->has_state());
    EXPECT_EQ(f.state.store().inner().encode_all(), 0u);
    EXPECT_EQ(writes.load(), 0);
}

TEST(ContainerStore, EditingOneContainerRewritesOnlyItsRecord) {
    SavedDoc saved;
    std::atomic<int> writes{0};
    StateFixture f(CountingKv::make(nullptr, &writes));
    ASSERT_TRUE(f.state.store().inner().decode(saved.table).has_value());
    const ContainerIdx p = f.idx_of(saved.project);
    const ContainerIdx l = f.idx_of(saved.list);
    // Both values are read so that their wrappers are loaded but unchanged when the text is
    // edited. Being loaded must not get them written.
    ASSERT_TRUE(f.value(p).has_value());
    ASSERT_TRUE(f.value(l).has_value());
    const SharedBytes project_before = kv_get(f.state.store().inner(), saved.project);

    const ContainerIdx t = f.idx_of(saved.text);
    ASSERT_TRUE(f.text_insert(t, 0, "The ").has_value());
    EXPECT_EQ(f.state.store().inner().encode_all(), 1u);
    EXPECT_EQ(writes.load(), 1);
    EXPECT_EQ(f.value(t), VeskValue::string("The Opening"));

    ContainerWrapper* pw = f.state.store().inner().get_wrapper(p);
    const SharedBytes once = pw->encode();
    const SharedBytes twice = pw->encode();
    EXPECT_TRUE(SharedBytes::same_buffer(once, twice));
    // The wrapper and the store share one buffer for an unchanged record, so saving the text
    // neither copied nor rebuilt the project's record.
    EXPECT_TRUE(SharedBytes::same_buffer(once, project_before));
    EXPECT_EQ(kv_get(f.state.store().inner(), saved.unknown).to_vec(), saved.unknown_record);
}

// A record written after an edit is the one saved, however often a container is
// edited and saved in turn: each save writes the latest edit, never an earlier record.
TEST(ContainerStore, EachSaveAfterAnEditWritesThatEdit) {
    // Covers a container that starts with no record and one that starts from a saved record.
    for (bool decoded : {false, true}) {
        SavedDoc saved;
        StateFixture f;
        if (decoded) {
            ASSERT_TRUE(f.state.store().inner().decode(saved.table).has_value());
        }
        const ContainerIdx p = f.idx_of(saved.project);
        for (std::int64_t round = 1; round <= 3; ++round) {
            ASSERT_TRUE(f.map_set(p, "fps", VeskValue(round)).has_value());
            EXPECT_EQ(f.state.store().inner().encode_all(), 1u) << decoded << " " << round;
            ContainerWrapper* w = f.state.store().inner().get_wrapper(p);
            // The wrapper must hold the very buffer that was just stored. If it kept an earlier
            // record, the next save could write old content.
            EXPECT_TRUE(SharedBytes::same_buffer(w->encode(), kv_get(f.state.store().inner(), saved.project)));

            SharedBytes table;
            {
                auto kv = f.state.store().inner().kv()->lock();
                table = *(*kv)->export_all();
            }
            // Reading through an export and a second fixture shows what was saved, not what the
            // first state still has in memory.
            StateFixture reread;
            ASSERT_TRUE(reread.state.store().inner().decode(table).has_value());
            auto v = reread.value(reread.idx_of(saved.project));
            ASSERT_TRUE(v.has_value());
            EXPECT_EQ(v->as_map()->data->at("fps"), VeskValue(round)) << decoded << " " << round;
        }
    }
}

TEST(ContainerStore, HiddenEmptyRootIsWrittenOnlyWithContent) {
    StateFixture f;
    const ContainerID hidden = ContainerID::root(InternalString("hidden"), ContainerType::Map);
    // The id is entered in the shared config before the root is created, so the first encode_all
    // already sees it as hidden.
    f.config.hidden_empty_roots->write()->insert(hidden);
    const ContainerIdx h = f.idx_of(hidden);
    ASSERT_TRUE(f.state.store().get_or_create_mut(h).has_value());
    EXPECT_EQ(f.state.store().inner().encode_all(), 0u);
    // The skipped root stays unflushed, so it is still waiting to be written. Once it has a key,
    // the next encode_all counts it as one record.
    EXPECT_FALSE(f.state.store().inner().get_wrapper(h)->flushed());
    EXPECT_TRUE(kv_get(f.state.store().inner(), hidden).empty());
    ASSERT_TRUE(f.map_set(h, "k", VeskValue(1)).has_value());
    EXPECT_EQ(f.state.store().inner().encode_all(), 1u);
    EXPECT_FALSE(kv_get(f.state.store().inner(), hidden).empty());
}

TEST(ContainerStore, DecodeWithoutVersionFindsEveryRecordAndNeverReadsTheVersionAsOne) {
    SavedDoc saved;
    StateFixture with_fr;
    {
        auto kv = with_fr.state.store().inner().kv()->lock();
        ASSERT_TRUE((*kv)->import_all(saved.table).has_value());
        (*kv)->set(ByteVec{'f', 'r'}, SharedBytes(Frontiers(ID{3, 4}).encode()));
        // The table now holds five entries: four container records and the version under the key
        // "fr".
        saved.table = *(*kv)->export_all();
    }
    StateFixture f;
    auto fr = f.state.store().inner().decode(saved.table);
    ASSERT_TRUE(fr.has_value());
    ASSERT_TRUE(fr->has_value());
    EXPECT_EQ(**fr, Frontiers(ID{3, 4}));
    ASSERT_TRUE(f.state.store().inner().load_all().has_value());
    // Four wrappers from five entries: the version entry was not taken for a container.
    EXPECT_EQ(f.state.store().inner().store().size(), 4u);

    StateFixture g;
    SavedDoc plain;
    auto none = g.state.store().inner().decode(plain.table);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    // Without a version entry, the first and last records in the table must be found just like
    // those in between.
    for (const ContainerID& id : {plain.project, plain.list, plain.text, plain.unknown}) {
        auto w = g.state.store().inner().get_wrapper_loaded(g.idx_of(id));
        ASSERT_TRUE(w.has_value());
        EXPECT_NE(*w, nullptr) << to_string(id);
    }
}

TEST(ContainerStore, UnknownKindRecordReadsNullAndIsKeptByteForByte) {
    SavedDoc saved;
    StateFixture f;
    ASSERT_TRUE(f.state.store().inner().decode(saved.table).has_value());
    const ContainerIdx u = f.idx_of(saved.unknown);
    auto w = f.state.store().inner().get_wrapper_loaded(u);
    ASSERT_TRUE(w.has_value() && *w != nullptr);
    EXPECT_EQ((*w)->kind(), ContainerType::unknown(9));
    // Reading succeeds with a null value. A failed read would give nullopt, which does not equal a
    // null value.
    EXPECT_EQ(f.value(u), VeskValue());
    // Even taken for a change and written again, the record keeps its bytes.
    ASSERT_TRUE(f.state.store().get_or_create_mut(u).has_value());
    // Taking the mutable state marks the record as changed although its kind is unknown, so one
    // record is written, with the old bytes.
    EXPECT_EQ(f.state.store().inner().encode_all(), 1u);
    EXPECT_EQ(kv_get(f.state.store().inner(), saved.unknown).to_vec(), saved.unknown_record);
    EXPECT_EQ(f.counter_add(u, 1).error().display(), "Unknown Error (cannot edit a container of unknown kind)");
}

TEST(ContainerStore, RecordParentUsesTypeIndexAndOwnKindUsesKindCode) {
    StateFixture f;
    // Parent and child are both maps, yet the child's record shows the kind as 00 at its start and
    // the parent's type as 01 at the end of the header.
    const ContainerIdx p = f.root("p", ContainerType::Map);
    const ContainerIdx child = f.map_child(p, "c", ContainerType::Map);
    ASSERT_TRUE(f.map_set(child, "x", VeskValue(1)).has_value());
    f.state.store().inner().encode_all();
    const SharedBytes rec = kv_get(f.state.store().inner(), f.id_of(child));
    // kind Map 00, depth 2, parent present, root "p" of type index 1.
    EXPECT_EQ(hex(rec.span().subspan(0, 7)), "00 02 01 00 01 70 01");
}

TEST(ContainerStore, StateDiffForEachKindIsItsWholeContent) {
    StateFixture f;
    const ContainerIdx m = f.root("m", ContainerType::Map);
    const ContainerIdx l = f.root("l", ContainerType::List);
    const ContainerIdx t = f.root("t", ContainerType::Text);
    const ContainerIdx c = f.root("c", ContainerType::Counter);
    ASSERT_TRUE(f.map_set(m, "k", VeskValue(1)).has_value());
    ASSERT_TRUE(f.list_insert(l, 0, {VeskValue(1), VeskValue(2)}).has_value());
    ASSERT_TRUE(f.text_insert(t, 0, "abc").has_value());
    ASSERT_TRUE(f.counter_add(c, 2.5).has_value());
    // The result pairs the diff with the container's index. It describes going from nothing to the
    // present content: one key, two list values, three characters and a counter change of 2.5.
    auto md = state_diff_for(f.state.store(), m, f.state.doc());
    ASSERT_TRUE(md.has_value());
    EXPECT_EQ(md->second, m);
    EXPECT_EQ(md->first.as_map()->updated.size(), 1u);
    EXPECT_EQ(state_diff_for(f.state.store(), l, f.state.doc())->first.as_list()->len(), 2u);
    EXPECT_EQ(state_diff_for(f.state.store(), t, f.state.doc())->first.as_text()->len(), 3u);
    EXPECT_EQ(*state_diff_for(f.state.store(), c, f.state.doc())->first.as_counter(), 2.5);
}

TEST(SnapshotState, LoadingWhileRecordingMakesOneImportStepOfWholeContents) {
    SavedDoc saved;
    StateFixture f;
    // Recording has to be on before the load, or there would be no step to inspect.
    f.state.start_recording(Frontiers());
    StateSections sections{saved.table, SharedBytes(), Frontiers(ID{1, 9}), Frontiers()};
    ASSERT_TRUE(f.state.load_state_sections(sections, compact::DecodeBudget::for_snapshot_state(20), InternalString("load"))
                    .has_value());
    EXPECT_EQ(f.state.frontiers, Frontiers(ID{1, 9}));
    ASSERT_EQ(f.state.recorded().size(), 1u);
    const StateDiff& step = f.state.recorded()[0];
    EXPECT_EQ(step.trigger, EventTrigger::Import);
    EXPECT_EQ(step.origin, InternalString("load"));
    // The container of unknown kind is announced too, next to the project, the list and the text.
    ASSERT_EQ(step.containers.size(), 4u);
    for (const auto& entry : step.containers) {
        const EventDiff& d = std::get<EventDiff>(entry.diff);
        // Entries are found by index because the test does not rely on their order. "Opening" has
        // 7 characters, the list 2 values and the project the keys "title" and "fps".
        if (entry.idx == f.idx_of(saved.text)) {
            EXPECT_EQ(d.as_text()->len(), 7u);
        }
        if (entry.idx == f.idx_of(saved.list)) {
            EXPECT_EQ(d.as_list()->len(), 2u);
        }
        if (entry.idx == f.idx_of(saved.project)) {
            EXPECT_EQ(d.as_map()->updated.size(), 2u);
        }
    }
    // Announcing the content did not turn any record into a changed one.
    EXPECT_EQ(f.state.store().inner().encode_all(), 0u);
}

TEST(SnapshotState, ShallowWithoutStateOrVersionFails) {
    SavedDoc saved;
    StateFixture f;
    // There is no state section, both versions are empty and the saved table has no version entry,
    // so the version of the shallow root cannot be found anywhere.
    StateSections sections{std::nullopt, saved.table, Frontiers(), Frontiers()};
    auto r = f.state.load_state_sections(sections, compact::DecodeBudget::for_snapshot_state(20), InternalString());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Decode error: (decode_snapshot: shallow root frontiers are missing)");
}

TEST(SnapshotState, ShallowRootLoadsEveryRecordWithParents) {
    SavedDoc saved;
    StateFixture with_fr;
    SharedBytes root_table;
    {
        auto kv = with_fr.state.store().inner().kv()->lock();
        ASSERT_TRUE((*kv)->import_all(saved.table).has_value());
        (*kv)->set(ByteVec{'f', 'r'}, SharedBytes(Frontiers(ID{1, 3}).encode()));
        root_table = *(*kv)->export_all();
    }
    StateFixture f;
    StateSections sections{std::nullopt, root_table, Frontiers(ID{1, 9}), Frontiers(ID{1, 3})};
    ASSERT_TRUE(f.state.load_state_sections(sections, compact::DecodeBudget::for_snapshot_state(20), InternalString()).has_value());
    // The state lands on the shallow root's version, 3, and not on the later 9, because the loaded
    // content is that of the root.
    EXPECT_EQ(f.state.frontiers, Frontiers(ID{1, 3}));
    EXPECT_TRUE(f.state.store().inner().all_loaded());
    EXPECT_EQ(f.state.store().inner().store().size(), 4u);
    EXPECT_NE(f.state.store().shallow_root_store(), nullptr);
    // The project root has depth 1 and its text 2. The arena can say so because loading the
    // records also registered their parents.
    EXPECT_EQ(f.arena->get_depth(f.idx_of(saved.text)), 2);
    EXPECT_EQ(f.value(f.idx_of(saved.text)), VeskValue::string("Opening"));

    // The kept root answers the history's reads.
    ShallowRootStore& root = *f.state.store().shallow_root_store();
    auto entries = root.map_entries(f.idx_of(saved.project));
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 2u);
    // Entries come in key order here: "fps" is first although "title" was written before it.
    EXPECT_EQ((*entries)[0].key, InternalString("fps"));
    EXPECT_EQ((*entries)[0].value, VeskValue(25));
    auto atoms = root.list_atoms(f.idx_of(saved.list), 1, 0, 1000);
    ASSERT_TRUE(atoms.has_value());
    ASSERT_EQ(atoms->size(), 2u);
    EXPECT_EQ((*atoms)[1].value, VeskValue::string("b"));
    // The saved list was written by peer 1, so the same range asked for peer 2 holds no atoms.
    EXPECT_TRUE(root.list_atoms(f.idx_of(saved.list), 2, 0, 1000)->empty());
    auto pieces = root.richtext_pieces(f.idx_of(saved.text), IdSpan{});
    ASSERT_TRUE(pieces.has_value());
    EXPECT_FALSE(pieces->empty());
    EXPECT_EQ(root.containers()->size(), 4u);
    auto tree = root.tree_nodes(f.idx_of(ContainerID::root(InternalString("t"), ContainerType::Tree)));
    // A tree the root never held has no nodes.
    ASSERT_TRUE(tree.has_value());
    EXPECT_TRUE(tree->empty());
    NoShallowRoot none;
    EXPECT_TRUE(none.map_entries(f.idx_of(saved.project))->empty());
}

}  // namespace
}  // namespace vesk
