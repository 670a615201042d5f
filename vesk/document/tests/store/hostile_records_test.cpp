/*
 * Builds state tables by hand from broken, contradictory or oversized records and checks how a
 * document state refuses them. Small helpers write record bytes and pack them into a table, which
 * a fixture decodes without complaint; the damage only shows once a container is read, changed,
 * loaded or walked through. The tests then compare the error, check that stored bytes stay as they
 * were, and hold an allocation probe's peak under a bound. The later tests attach a decode budget
 * to the table and check that crafted counts exhaust it while large honest lists fit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "../state/state_fixture.hpp"
#include "vesk_test/alloc_probe.hpp"
#include "vesk/containers/record/record_payload.hpp"
#include "vesk/history/codec/columnar/rle.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/primitives/leb128.hpp"

namespace vesk {
namespace {

using testing::StateFixture;

// Goes through a real store and its export, so the table itself is well formed and only the
// records or keys placed in it can be at fault.
SharedBytes table_of(const std::vector<std::pair<ByteVec, ByteVec>>& records) {
    MemKvStore kv(4096, CompressionType::LZ4, false);
    for (const auto& [k, v] : records) kv.set(k, SharedBytes(v));
    return *kv.export_all();
}

// The header of a root record: it names no parent, and the 1 goes with that. A child of a root is
// written with 2 and its parent's id, as in UndecodableParentGivesNoPath.
ByteVec header(ContainerType kind) {
    ByteVec out;
    record::write_header(out, kind, 1, std::nullopt);
    return out;
}

// Takes the record by value, so a header or record that the caller passes as an lvalue stays
// unchanged and can be reused for other cases.
ByteVec concat(ByteVec a, std::initializer_list<std::uint8_t> b) {
    a.insert(a.end(), b);
    return a;
}

ContainerID root(const char* name, ContainerType type) { return ContainerID::root(InternalString(name), type); }

// Reads the record straight from the key-value store under its lock, past any loaded container.
// The result is dereferenced without a check, so the id must have a record there.
SharedBytes stored(StateFixture& f, const ContainerID& id) {
    auto kv = f.state.store().inner().kv()->lock();
    return **(*kv)->get(container_id_to_bytes(id));
}

// A list record whose value part holds `values` nulls (claiming `claimed` of them) and
// whose three id columns are each one run of `rows` equal rows: a few bytes that
// stand for as many rows as the run length allows.
ByteVec list_with_run_columns(std::uint64_t claimed, std::size_t values, std::int64_t rows) {
    // With claimed 2 and values 2 the value part is consistent and only the id columns are wrong.
    // With claimed 1'000'000'000 and values 2 the bytes run out long before the count is met, so
    // the value part fails too.
    ByteVec out = header(ContainerType::List);
    compact::write_u64(out, claimed);
    for (std::size_t i = 0; i < values; ++i) compact::write_value(out, VeskValue());
    compact::write_u64(out, 1);  // one peer
    out.insert(out.end(), {7, 0, 0, 0, 0, 0, 0, 0});
    compact::write_u64(out, 1);  // fields
    compact::write_u64(out, 3);  // columns
    // One run is its length followed by the value it repeats. A run of 1'000'000'000 takes as many
    // bytes as any other length of that encoded size, which is why the record's size says nothing
    // about the rows it asks for.
    ByteVec column;
    compact::write_i64(column, rows);
    columnar::ValueCodec<columnar::Int128>::write(column, 0);
    for (int c = 0; c < 3; ++c) compact::write_bytes(out, column);
    return out;
}

// What the touching operation may hold at its peak beyond the stored table.
constexpr std::size_t kExtraMemoryBound = std::size_t{64} << 20;

// The three ways in: reading the value, fetching the state to change it, and applying a diff. They
// reach the record through different calls, so each must report the failure itself.
enum class Touch { Value, StateForChange, DiffApply };

// Five records under three touches give 15 runs, less the two skipped below, so 13. Each run
// checks the error kind, the memory peak and the bytes left in the store.
TEST(HostileRecords, EachFailsTheTouchingOperationAndKeepsItsBytes) {
    ByteVec peer(8, 0);
    peer[0] = 7;
    ByteVec bad_map = concat(header(ContainerType::Map), {0x01, 0x01, 'k', 0x03, 0x02, 0x00, 0x01});
    bad_map.insert(bad_map.end(), peer.begin(), peer.end());
    bad_map.insert(bad_map.end(), {0x05, 0x01});  // peer index 5 of a table of 1

    struct Case {
        const char* name;
        ContainerID id;
        ByteVec record;
        // Marks records whose value can be read without the state part. Reading the value is then
        // not expected to fail, so the Value touch is left out for them.
        bool value_part_reads = false;  // only the state part is broken
    };
    const Case cases[] = {
        {"truncated header", root("a", ContainerType::List), ByteVec{0x01}},
        {"list value part not a list", root("b", ContainerType::List), concat(header(ContainerType::List), {0xFF, 0xFF, 0xFF})},
        {"map peer outside table", root("c", ContainerType::Map), bad_map, true},
        {"id columns run to 10^9 rows under two values", root("d", ContainerType::List),
         list_with_run_columns(2, 2, 1'000'000'000), true},
        {"values and id columns both claim 10^9", root("e", ContainerType::List),
         list_with_run_columns(1'000'000'000, 2, 1'000'000'000)},
    };
    for (Touch touch : {Touch::Value, Touch::StateForChange, Touch::DiffApply}) {
        for (const Case& c : cases) {
            if (touch == Touch::Value && c.value_part_reads) continue;
            // A new fixture for every pair of touch and record, so that nothing loaded or
            // remembered by one touch can affect the next.
            StateFixture f;
            // Decoding the table must succeed even though a record in it is broken: records are
            // not checked here, only when their container is touched.
            ASSERT_TRUE(f.state.store().inner().decode(table_of({{container_id_to_bytes(c.id), c.record}})).has_value());
            const ContainerIdx idx = f.idx_of(c.id);
            // A kind that none of the cases expects, so an error that was not replaced by the
            // operation's own cannot pass for the expected DecodeError.
            VeskError error = VeskError::of(VeskError::Kind::LockError);
            bool failed = false;
            // Made after the table is decoded and right before the touch, so the table's own
            // memory stays out of the peak.
            testing::AllocProbe probe;
            switch (touch) {
                case Touch::Value: {
                    auto r = f.state.store().get_value(idx);
                    failed = !r.has_value();
                    if (failed) error = r.error();
                    break;
                }
                case Touch::StateForChange: {
                    auto r = f.state.store().get_or_create_mut(idx);
                    failed = !r.has_value();
                    if (failed) error = r.error();
                    break;
                }
                case Touch::DiffApply: {
                    StateDiff s;
                    s.trigger = EventTrigger::Import;
                    // The diff has to be of the container's own kind, or the operation could fail
                    // for the mismatch instead of for the broken record.
                    if (c.id.get_type() == ContainerType::Map) {
                        MapRawDiff d;
                        d.set(InternalString("z"), MapValue{VeskValue(1), 2, 9});
                        s.containers.push_back(ContainerStateDiff{idx, DiffForm(ContainerDiff(std::move(d))), false, DiffMode::Import});
                    } else {
                        ListRawDelta d;
                        // Retaining zero elements edits nothing, yet applying it still needs the
                        // list's state, so the failure comes from the record and not from the
                        // edit.
                        d.push_retain(0);
                        s.containers.push_back(ContainerStateDiff{idx, DiffForm(ContainerDiff(std::move(d))), false, DiffMode::Import});
                    }
                    auto r = f.state.apply_diff(std::move(s), DiffMode::Import);
                    failed = !r.has_value();
                    if (failed) error = r.error();
                    break;
                }
            }
            // Read before encode_all and stored run, since their allocations would otherwise be
            // counted as the touch's.
            EXPECT_LT(probe.peak_bytes(), kExtraMemoryBound) << c.name;
            ::testing::Test::RecordProperty(std::string("peak_bytes ") + c.name + " " + std::to_string(static_cast<int>(touch)),
                                            std::to_string(probe.peak_bytes()));
            ASSERT_TRUE(failed) << c.name << " " << static_cast<int>(touch);
            EXPECT_EQ(error.kind(), VeskError::Kind::DecodeError) << c.name << ": " << error.display();
            // Zero means the failed touch left nothing to write back. Were a half-built or empty
            // state written, it would replace the record, which the next line compares byte for
            // byte.
            EXPECT_EQ(f.state.store().inner().encode_all(), 0u) << c.name;
            EXPECT_EQ(stored(f, c.id).to_vec(), c.record) << c.name;
        }
    }
}

// The first key does not parse as a container id; the second is the id of a map whose record
// header says list. Both are reported as data corruption, a different kind from the DecodeError
// that broken record contents give.
TEST(HostileRecords, KeysThatAreNotContainerIdsOrDisagreeWithTheKindAreCorruption) {
    for (const auto& [key, rec] : std::vector<std::pair<ByteVec, ByteVec>>{
             {ByteVec{'z', 'z'}, header(ContainerType::Map)},
             {container_id_to_bytes(root("m", ContainerType::Map)), header(ContainerType::List)}}) {
        StateFixture f;
        ASSERT_TRUE(f.state.store().inner().decode(table_of({{key, concat(rec, {0x00})}})).has_value());
        auto r = f.state.reachable_containers();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), VeskError::Kind::DecodeDataCorruptionError);
    }
}

// Loading every record stops at the first bad key or bad record: the records before it
// have their wrappers, the ones after it none, and the load reports that key's or
// record's error. Keys of root maps "a" < "b" < "b" + one byte < "c".
TEST(HostileRecords, LoadAllStopsAtTheFirstBadKeyOrRecord) {
    const ContainerID a = root("a", ContainerType::Map);
    const ContainerID b = root("b", ContainerType::Map);
    const ContainerID c = root("c", ContainerType::Map);
    // The control record: under a map's key it loads, so in the cases below a failure can only
    // come from the one entry that was altered.
    const ByteVec good = concat(header(ContainerType::Map), {0x00});
    // The id of b is a prefix of this key, so the key sorts right after b and before c. In the
    // table it stands where b has already been loaded and c has not.
    ByteVec b_longer = container_id_to_bytes(b);
    b_longer.push_back(0x00);
    struct Case {
        const char* name;
        std::vector<std::pair<ByteVec, ByteVec>> records;
        VeskError::Kind error;
        std::vector<ContainerID> loaded;
        std::vector<ContainerID> not_loaded;
    };
    // The altered entry's place decides the two lists: with b bad, only a is loaded; with c or the
    // longer key bad, a and b are. In the last case the bad record of a comes first, so its
    // DecodeError is reported and not the corruption of the later key, which shows that keys are
    // not checked in a pass of their own.
    const Case cases[] = {
        {"truncated header",
         {{container_id_to_bytes(a), good}, {container_id_to_bytes(b), ByteVec{0x00}}, {container_id_to_bytes(c), good}},
         VeskError::Kind::DecodeError,
         {a},
         {b, c}},
        {"kind byte of another kind",
         {{container_id_to_bytes(a), good}, {container_id_to_bytes(b), concat(header(ContainerType::List), {0x00})},
          {container_id_to_bytes(c), good}},
         VeskError::Kind::DecodeDataCorruptionError,
         {a},
         {b, c}},
        {"kind byte no kind has",
         {{container_id_to_bytes(a), good}, {container_id_to_bytes(b), good}, {container_id_to_bytes(c), ByteVec{0x80, 0x01, 0x00}}},
         VeskError::Kind::DecodeDataCorruptionError,
         {a, b},
         {c}},
        {"key with a byte after the id",
         {{container_id_to_bytes(a), good}, {container_id_to_bytes(b), good}, {b_longer, good}, {container_id_to_bytes(c), good}},
         VeskError::Kind::DecodeDataCorruptionError,
         {a, b},
         {c}},
        {"bad record before a bad key",
         {{container_id_to_bytes(a), ByteVec{0x00}}, {container_id_to_bytes(b), good}, {b_longer, good}},
         VeskError::Kind::DecodeError,
         {},
         {a, b}},
    };
    for (const Case& t : cases) {
        StateFixture f;
        ASSERT_TRUE(f.state.store().inner().decode(table_of(t.records)).has_value()) << t.name;
        auto r = f.state.store().inner().load_all();
        ASSERT_FALSE(r.has_value()) << t.name;
        EXPECT_EQ(r.error().kind(), t.error) << t.name << ": " << r.error().display();
        // A load that stopped part way must not count as complete, or the containers after the
        // stop would be taken for absent.
        EXPECT_FALSE(f.state.store().inner().all_loaded()) << t.name;
        for (const ContainerID& id : t.loaded) {
            EXPECT_NE(f.state.store().inner().get_wrapper(f.idx_of(id)), nullptr) << t.name << " " << to_string(id);
        }
        // Looking up the index of an id does not load its container, so a null wrapper here shows
        // that the load did not get that far.
        for (const ContainerID& id : t.not_loaded) {
            EXPECT_EQ(f.state.store().inner().get_wrapper(f.idx_of(id)), nullptr) << t.name << " " << to_string(id);
        }
        // The wrappers made before the stop are unchanged, so there is nothing to write back for
        // them either.
        EXPECT_EQ(f.state.store().inner().encode_all(), 0u) << t.name;
    }
}

// A container that already has a wrapper keeps it: its record is not read again, so a
// bad one does not fail the load of the others.
TEST(HostileRecords, LoadAllSkipsTheRecordOfAContainerWithAWrapper) {
    const ContainerID a = root("a", ContainerType::Map);
    const ContainerID b = root("b", ContainerType::Map);
    const ContainerID c = root("c", ContainerType::Map);
    const ByteVec good = concat(header(ContainerType::Map), {0x00});
    StateFixture f;
    ASSERT_TRUE(f.state.store()
                    .inner()
                    .decode(table_of({{container_id_to_bytes(a), good},
                                      {container_id_to_bytes(b), ByteVec{0x00}},
                                      {container_id_to_bytes(c), good}}))
                    .has_value());
    const ContainerIdx bi = f.idx_of(b);
    // The wrapper goes in before load_all. Without it, b's one-byte record would stop the load
    // with a DecodeError, as the "truncated header" case above shows.
    f.state.store().inner().insert(bi, ContainerWrapper::make(ContainerState(MapState(bi)), *f.arena));
    ContainerWrapper* kept = f.state.store().inner().get_wrapper(bi);
    ASSERT_TRUE(f.state.store().inner().load_all().has_value());
    EXPECT_TRUE(f.state.store().inner().all_loaded());
    // Compares addresses: replacing the wrapper with a new one would fail here even if its
    // contents were equal.
    EXPECT_EQ(f.state.store().inner().get_wrapper(bi), kept);
    EXPECT_NE(f.state.store().inner().get_wrapper(f.idx_of(a)), nullptr);
    EXPECT_NE(f.state.store().inner().get_wrapper(f.idx_of(c)), nullptr);
}

// The child's header names its parent, so the walk gets that far, but the parent's contents after
// its header do not decode. Neither the path nor the question whether the child is dead can then
// be answered, and both calls return no value instead of a guess.
TEST(HostileRecords, UndecodableParentGivesNoPath) {
    const ContainerID parent = root("p", ContainerType::List);
    const ContainerID child = ContainerID::normal(3, 3, ContainerType::Map);
    ByteVec child_rec;
    record::write_header(child_rec, ContainerType::Map, 2, parent);
    child_rec.insert(child_rec.end(), {0x00, 0x00, 0x00});
    StateFixture f;
    ASSERT_TRUE(f.state.store()
                    .inner()
                    .decode(table_of({{container_id_to_bytes(parent), concat(header(ContainerType::List), {0xFF})},
                                      {container_id_to_bytes(child), child_rec}}))
                    .has_value());
    EXPECT_FALSE(f.state.get_path(f.idx_of(child)).has_value());
    EXPECT_FALSE(f.state.is_dead(f.idx_of(child)).has_value());
}

TEST(DecodeBudgetLimits, CraftedCountsFailWithoutReservingThem) {
    // The count is written alone, with three zero bytes after it in place of a billion values.
    ByteVec claimed_count = header(ContainerType::List);
    write_uleb128(claimed_count, 1'000'000'000);
    claimed_count.insert(claimed_count.end(), {0x00, 0x00, 0x00});
    struct Case {
        const char* name;
        ByteVec record;
        const char* error;
    };
    // The budget made below for 10 is 1'048'576 + 10 = 1'048'586, so a count of 1'000'000'000 is
    // refused by the budget itself. The second record claims just two values, passes that check
    // and fails in decoding the list state, hence the other text.
    const Case cases[] = {
        {"value count", claimed_count, "Decode error: (import exceeds its decode budget)"},
        {"run-length id columns", list_with_run_columns(2, 2, 1'000'000'000), "Decode error: (Decode list state failed)"},
    };
    for (const Case& c : cases) {
        const ContainerID id = root("l", ContainerType::List);
        StateFixture f;
        StateSections sections{table_of({{container_id_to_bytes(id), c.record}}), SharedBytes(), Frontiers(), Frontiers()};
        ASSERT_TRUE(f.state.load_state_sections(sections, compact::DecodeBudget::for_snapshot_state(10), InternalString()).has_value());
        // Starts after the sections are loaded, so the peak covers the one call that decodes the
        // record.
        testing::AllocProbe probe;
        auto v = f.state.store().get_or_create_mut(f.idx_of(id));
        EXPECT_LT(probe.peak_bytes(), kExtraMemoryBound) << c.name;
        ::testing::Test::RecordProperty(std::string("peak_bytes ") + c.name, std::to_string(probe.peak_bytes()));
        ASSERT_FALSE(v.has_value()) << c.name;
        // Compares the whole text because the kind alone would not tell a budget refusal from a
        // failed state decode.
        EXPECT_EQ(v.error().display(), c.error) << c.name;
        EXPECT_EQ(stored(f, id).to_vec(), c.record) << c.name;
    }
}

// The counterpart to the refusals: the budget is 1'048'576 + 4'000'000 = 5'048'576, so charging
// two units for every element, 8'000'000 in all, would wrongly refuse this list.
TEST(DecodeBudgetLimits, LargeLegitimateListLoadsWithinItsHistoryBudget) {
    constexpr std::uint64_t kCount = 4'000'000;
    StateFixture src;
    const ContainerIdx l = src.root("l", ContainerType::List);
    ASSERT_TRUE(src.list_insert(l, 0, VeskValueList(kCount)).has_value());
    // Writes the loaded list into the key-value store; the export below reads that store, so it
    // would miss the list without this step.
    src.state.store().inner().encode_all();
    SharedBytes table;
    {
        auto kv = src.state.store().inner().kv()->lock();
        table = *(*kv)->export_all();
    }
    StateFixture f;
    StateSections sections{table, SharedBytes(), Frontiers(), Frontiers()};
    ASSERT_TRUE(f.state.load_state_sections(sections, compact::DecodeBudget::for_snapshot_state(kCount), InternalString()).has_value());
    auto v = f.state.store().get_or_create_mut(f.idx_of(src.id_of(l)));
    ASSERT_TRUE(v.has_value()) << v.error().display();
    EXPECT_EQ((*v)->as<ListState>()->len(), kCount);
}

// A state table of `count` one-key root maps, their ids in `ids`.
SharedBytes tiny_roots_table(int count, std::vector<ContainerID>& ids) {
    StateFixture src;
    const ContainerIdx one = src.root("r", ContainerType::Map);
    EXPECT_TRUE(src.map_set(one, "k", VeskValue(std::int64_t{1})).has_value());
    src.state.store().inner().encode_all();
    const SharedBytes record = stored(src, src.id_of(one));
    ids.reserve(static_cast<std::size_t>(count));
    MemKvStore kv(4096, CompressionType::LZ4, false);
    for (int i = 0; i < count; ++i) {
        // The padding to seven digits makes every name equally long, so for counts up to
        // 10'000'000 the ids are produced in sorted order: r0000000, r0000001 and so on.
        ids.push_back(ContainerID::root(InternalString(fmt::format("r{:07}", i)), ContainerType::Map));
        kv.set(container_id_to_bytes(ids.back()), record);
    }
    return *kv.export_all();
}

// A crafted table of 10^6 one-key root maps beside a history of a few ops. Roots have
// no parent entry that pays for them, so unless each record is charged as it is
// loaded, every map fits a budget sized by the history. Read one by one, the way a
// loader reads every root, or loaded whole first, the table is refused by the budget long
// before its containers outgrow a bounded memory, never by an allocation failure.
TEST(DecodeBudgetLimits, AMillionTinyContainersAreRefusedWithinBoundedMemory) {
    // The budget below is 1'048'586, more than the number of maps. At one unit per map all of them
    // would pass, so the refusal depends on a record costing more than that on average.
    constexpr int kMaps = 1'000'000;
    // 256 MiB over a million maps is about 268 bytes for each, so keeping every map loaded would
    // leave little room under the cap.
    constexpr std::size_t kMemoryCap = std::size_t{256} << 20;
    std::vector<ContainerID> ids;
    const SharedBytes table = tiny_roots_table(kMaps, ids);
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "loaded whole, then read" : "read one by one");
        StateFixture f;
        StateSections sections{table, SharedBytes(), Frontiers(), Frontiers()};
        ASSERT_TRUE(f.state.load_state_sections(sections, compact::DecodeBudget::for_snapshot_state(10), InternalString()).has_value());
        testing::AllocProbe probe;
        std::optional<VeskError> refused;
        int read = 0;
        if (whole) {
            auto r = f.state.store().inner().load_all();
            if (!r.has_value()) refused = r.error();
        }
        // Skipped when load_all was already refused, and read then stays 0. If load_all let the
        // table through, the reads below would still have to hit the budget.
        if (!refused.has_value()) {
            for (const ContainerID& id : ids) {
                auto v = f.state.store().get_value(f.idx_of(id));
                if (!v.has_value()) {
                    refused = v.error();
                    break;
                }
                ++read;
            }
        }
        ::testing::Test::RecordProperty(whole ? "peak_bytes_whole" : "peak_bytes_one_by_one", std::to_string(probe.peak_bytes()));
        EXPECT_LT(probe.peak_bytes(), kMemoryCap);
        ASSERT_TRUE(refused.has_value()) << "all " << read << " maps were read";
        EXPECT_EQ(refused->display(), "Decode error: (import exceeds its decode budget)");
        EXPECT_LT(read, kMaps);
    }
}

// A reader's value read leaves no wrapper, charges its record once however often it is
// read, and a wrapper made for a change afterwards is not charged for it again: a list
// of 1.5 million elements fits a budget of its history, but not charged twice.
TEST(DecodeBudgetLimits, AValueReadWithoutLoadingIsChargedOnceAndNotAgainWhenLoaded) {
    // The budget is 1'048'576 + 1'500'000 = 2'548'576. One charge of 1'500'000 fits, while two
    // make 3'000'000 and do not, so any repeated charge shows up as a refusal.
    constexpr std::uint64_t kCount = 1'500'000;
    StateFixture src;
    const ContainerIdx l = src.root("l", ContainerType::List);
    ASSERT_TRUE(src.list_insert(l, 0, VeskValueList(kCount)).has_value());
    src.state.store().inner().encode_all();
    SharedBytes table;
    {
        auto kv = src.state.store().inner().kv()->lock();
        table = *(*kv)->export_all();
    }
    StateFixture f;
    StateSections sections{table, SharedBytes(), Frontiers(), Frontiers()};
    ASSERT_TRUE(f.state.load_state_sections(sections, compact::DecodeBudget::for_snapshot_state(kCount), InternalString()).has_value());
    const ContainerIdx idx = f.idx_of(src.id_of(l));
    // Three rounds, because a second charge would only be noticed from the second read on.
    for (int round = 0; round < 3; ++round) {
        auto v = f.state.store().read_value(idx);
        ASSERT_TRUE(v.has_value()) << round << ": " << v.error().display();
        ASSERT_TRUE(v->has_value());
        EXPECT_EQ((*v)->as_list()->data->size(), kCount);
        // Confirms that the rounds really read without loading. Had a wrapper been left behind,
        // later rounds would test the loaded container instead.
        EXPECT_EQ(f.state.store().inner().get_wrapper(idx), nullptr) << round;
    }
    // Makes the wrapper from the same record. It succeeds only if the earlier charge is remembered
    // across the two ways of reading.
    auto state = f.state.store().get_or_create_mut(idx);
    ASSERT_TRUE(state.has_value()) << state.error().display();
    EXPECT_EQ((*state)->as<ListState>()->len(), kCount);
    // Once loaded, a reader reads the loaded container.
    EXPECT_NE(f.state.store().inner().get_wrapper(idx), nullptr);
    auto again = f.state.store().read_value(idx);
    ASSERT_TRUE(again.has_value() && again->has_value());
    EXPECT_EQ((*again)->as_list()->data->size(), kCount);
}

// The million tiny roots read the way a reader reads them, without loading: refused by
// the budget within bounded memory, as loading them is.
TEST(DecodeBudgetLimits, AMillionTinyContainersReadWithoutLoadingAreRefused) {
    constexpr int kMaps = 1'000'000;
    std::vector<ContainerID> ids;
    const SharedBytes table = tiny_roots_table(kMaps, ids);
    StateFixture f;
    StateSections sections{table, SharedBytes(), Frontiers(), Frontiers()};
    ASSERT_TRUE(f.state.load_state_sections(sections, compact::DecodeBudget::for_snapshot_state(10), InternalString()).has_value());
    testing::AllocProbe probe;
    std::optional<VeskError> refused;
    int read = 0;
    // Goes on until the first refusal. Successful reads leave no wrapper behind, so it is the
    // charge for each new record that has to add up and end the loop.
    for (const ContainerID& id : ids) {
        auto v = f.state.store().read_value(f.idx_of(id));
        if (!v.has_value()) {
            refused = v.error();
            break;
        }
        ++read;
    }
    EXPECT_LT(probe.peak_bytes(), std::size_t{256} << 20);
    ASSERT_TRUE(refused.has_value()) << "all " << read << " maps were read";
    EXPECT_EQ(refused->display(), "Decode error: (import exceeds its decode budget)");
    EXPECT_LT(read, kMaps);
}

// Each factory adds a fixed 1'048'576 to a part that grows with its arguments: for 5 the snapshot
// budget is 1'048'581. The last line pins the overflow case, where the sum stays at the largest
// value and does not wrap round to a tiny budget.
TEST(DecodeBudgetLimits, FactoriesFollowTheirFormulas) {
    EXPECT_EQ(compact::DecodeBudget::for_change_import(10, 20).remaining(), (1u << 20) + 240u);
    EXPECT_EQ(compact::DecodeBudget::for_snapshot_state(5).remaining(), (1u << 20) + 5u);
    EXPECT_EQ(compact::DecodeBudget::for_change_import(UINT64_MAX, 1).remaining(), UINT64_MAX);
}

}  // namespace
}  // namespace vesk
