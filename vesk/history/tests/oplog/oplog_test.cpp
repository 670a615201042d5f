/*
 * Exercises an op log outside plain remote import: recording local ops, opening a stored version,
 * looking up IDs, Lamports and timestamps, resetting, and flagging a batch before it is imported.
 * Local ops first grow a single pending DAG node and move the version, frontiers and op count at
 * once; inserting the matching change as a local one then retires that node. Recording that breaks
 * this order stops with a fatal error, whereas damaged stored data and unknown frontiers come back
 * as error values. The preflight tests set up a log, ask for flags, and in the trimmed case run
 * the import to compare.
 */
#include "vesk/history/oplog/oplog.hpp"

#include <gtest/gtest.h>

#include "oplog_test_util.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

using namespace testutil;

// --- local recording ---

TEST(OpLogLocal, TwoOpsMakeOnePendingNodeThatTheCommitRetires) {
    Log l;
    l->record_local_op(A, 0, 0, 3, Frontiers());
    // Continues at counter 3 and depends on A2, the last op recorded, so it lengthens the pending
    // node to 3 + 4 = 7 atoms.
    l->record_local_op(A, 3, 3, 4, Frontiers(ID{A, 2}));
    const DagNode* pending = l->dag().pending_txn_node();
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->len, 7u);
    EXPECT_EQ(l->vv(), (VersionVector{{A, 7}}));
    EXPECT_EQ(l->frontiers(), Frontiers(ID{A, 6}));
    // The shared count moves with recording. It is still 7 after the commit below, which must not
    // count the same ops again.
    EXPECT_EQ(l->op_count_cell()->load(), 7);
    // The pending node answers lookups before the commit.
    EXPECT_EQ(l->dag().lamport_of(ID{A, 5}), Lamport{5});

    // The flag marks the change as local. Its length has to equal the 7 recorded atoms, and the
    // pending node becomes the one ordinary node.
    ASSERT_TRUE(l->insert_new_change(map_change(l.doc, ID{A, 0}, 7, 0, Frontiers()), true).has_value());
    EXPECT_EQ(l->dag().pending_txn_node(), nullptr);
    EXPECT_EQ(l->dag().node_count(), 1u);
    EXPECT_EQ(l->op_count(), 7);
    EXPECT_EQ(l->vv(), (VersionVector{{A, 7}}));
}

// Returns the fatal error's message, or a fixed text when nothing is thrown, so that a missing
// stop fails the string comparison as well.
template <class F>
std::string fatal_text(F&& f) {
    try {
        f();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "(no stop)";
}

TEST(OpLogLocal, BrokenLocalRecordingStopsWithItsMessage) {
    Log l;
    l->record_local_op(A, 0, 0, 3, Frontiers());
    // The pending node belongs to A until it is committed, so another peer cannot record into it.
    EXPECT_EQ(fatal_text([&] { l->record_local_op(B, 3, 3, 1, Frontiers(ID{A, 2})); }),
              "assertion failed: node.peer == peer");
    // A's node ends at counter 3; starting at 5 would leave counters 3 and 4 unrecorded.
    EXPECT_EQ(fatal_text([&] { l->record_local_op(A, 5, 5, 1, Frontiers(ID{A, 4})); }),
              "assertion failed: node.cnt + node.len == start counter");
    // A commit without recorded ops, and one whose length disagrees with them.
    Log none;
    EXPECT_EQ(fatal_text([&] { (void)none->insert_new_change(map_change(none.doc, ID{A, 0}, 1, 0, Frontiers()), true); }),
              "assertion failed: pending_txn_node is some");
    Log longer;
    longer->record_local_op(A, 0, 0, 2, Frontiers());
    // Two atoms were recorded but the change carries three.
    EXPECT_EQ(fatal_text([&] { (void)longer->insert_new_change(map_change(longer.doc, ID{A, 0}, 3, 0, Frontiers()), true); }),
              "assertion failed: left == right");
}

TEST(OpLogLocal, OpCountCountsKeptOpsIn64Bits) {
    Log big;
    ImportedHistoryInfo info;
    // Each counter fits in 32 bits, but the sum, 6442450847, does not. No ops need to be stored,
    // since the count follows from the version vector.
    info.vv = VersionVector{{A, 2147483600}, {B, 2147483600}, {C, 2147483647}};
    for (const ID last : {ID{A, 2147483599}, ID{B, 2147483599}, ID{C, 2147483646}}) info.frontiers.push(last);
    ASSERT_TRUE(big->init_from_stored_version(info).has_value());
    // Widening the first factor makes the whole sum 64-bit; plain int arithmetic would overflow
    // here.
    EXPECT_EQ(big->op_count(), std::int64_t{2147483600} * 2 + 2147483647);
}

// A stored latest version that names an op before or past its peer's last one, or
// names nothing though ops are stored, is damage: the load refuses it.
TEST(OpLogLocal, AStoredLatestVersionThatDoesNotEndEachPeerIsRefused) {
    const VersionVector vv{{A, 5}, {B, 3}};
    // The last ops are A4 and B2. The cases name one too early (A3), one too late (B3), a peer the
    // vector lacks (C0), and nothing at all.
    const std::vector<std::vector<ID>> cases = {
        {ID{A, 3}, ID{B, 2}}, {ID{A, 4}, ID{B, 3}}, {ID{C, 0}}, {}};
    for (const auto& ids : cases) {
        Log l;
        ImportedHistoryInfo info;
        info.vv = vv;
        for (const ID id : ids) info.frontiers.push(id);
        auto r = l->init_from_stored_version(info);
        ASSERT_FALSE(r.has_value()) << ids.size();
        EXPECT_EQ(r.error().kind(), VeskError::Kind::DecodeDataCorruptionError);
    }
    // The matching case: the same vector with exactly A4 and B2 loads, so the refusals above come
    // from the frontiers.
    Log whole;
    ImportedHistoryInfo info;
    info.vv = vv;
    info.frontiers.push(ID{A, 4});
    info.frontiers.push(ID{B, 2});
    EXPECT_TRUE(whole->init_from_stored_version(info).has_value());
}

TEST(OpLogLocal, TimestampsAndLamportsOfFrontiers) {
    Log l;
    EXPECT_EQ(l->max_timestamp_of(Frontiers()), std::int64_t{0});
    EXPECT_EQ(l->next_lamport(Frontiers()), Lamport{0});
    l.import({map_change(l.doc, ID{A, 0}, 2, 0, Frontiers(), 50)});
    l.import({map_change(l.doc, ID{B, 0}, 1, 0, Frontiers(), 70)});
    l.import({map_change(l.doc, ID{C, 0}, 1, 0, Frontiers(), -5)});
    EXPECT_EQ(l->max_timestamp_of(deps_of({ID{A, 1}, ID{B, 0}})), std::int64_t{70});
    // C0 carries -5, yet the answer is 0, the same as for empty frontiers: negative timestamps do
    // not pull the maximum below zero.
    EXPECT_EQ(l->max_timestamp_of(Frontiers(ID{C, 0})), std::int64_t{0});
    // A1 has Lamport 1 and B0 has 0, so the next one is max(1, 0) + 1 = 2.
    EXPECT_EQ(l->next_lamport(deps_of({ID{A, 1}, ID{B, 0}})), Lamport{2});
    // Covers an unknown peer, a counter past a known peer's end, and an unknown ID next to a known
    // one. A single missing ID fails the whole query.
    for (const Frontiers& f : {Frontiers(ID{D, 0}), deps_of({ID{A, 1}, ID{A, 9}}), deps_of({ID{B, 0}, ID{D, 3}})}) {
        auto t = l->max_timestamp_of(f);
        auto n = l->next_lamport(f);
        ASSERT_FALSE(t.has_value());
        ASSERT_FALSE(n.has_value());
        EXPECT_EQ(t.error().kind(), VeskError::Kind::FrontiersNotFound);
        // Both queries must report the same missing ID.
        EXPECT_EQ(t.error().debug(), n.error().debug());
    }
    // The text reads counter@peer, and D is peer 4.
    EXPECT_EQ(l->next_lamport(Frontiers(ID{D, 3})).error().debug(), "FrontiersNotFound(3@4)");
}

TEST(OpLogLocal, TrimKnownPrefix) {
    Log l;
    const CrdtChange c = map_change(l.doc, ID{A, 0}, 10, 7, Frontiers());
    auto whole = l->trim_known_prefix(c);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, c);
    l.import({map_change(l.doc, ID{A, 0}, 4, 7, Frontiers())});
    auto tail = l->trim_known_prefix(c);
    ASSERT_TRUE(tail.has_value());
    EXPECT_EQ(tail->id, (ID{A, 4}));
    // The log holds A0 to A3, so four atoms are cut. The Lamport is counted from the change's own
    // start, 7 + 4 = 11, with 10 - 4 = 6 atoms left, and the dep becomes A3, the op just before
    // the cut.
    EXPECT_EQ(tail->lamport, 11u);
    EXPECT_EQ(tail->atom_len(), 6u);
    EXPECT_EQ(tail->deps, Frontiers(ID{A, 3}));
    l.import({map_change(l.doc, ID{A, 4}, 6, 11, Frontiers(ID{A, 3}))});
    // With A0 to A9 held nothing remains, which is reported as an empty optional and not as a
    // change of length zero.
    EXPECT_FALSE(l->trim_known_prefix(c).has_value());
}

TEST(OpLogLocal, ChangeLookupByIdFindsTheOp) {
    Log l;
    CrdtChange c = map_change(l.doc, ID{A, 0}, 3, 0, Frontiers());
    l.import({c});
    // The star unwraps the outer result; the optional inside tells whether the op was found.
    auto at = *l->change_store_get_change(ID{A, 2});
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->change->id, (ID{A, 0}));
    // The map ops have one atom each, so the op at counter 2 is also the op at index 2.
    EXPECT_EQ(at->op_index, 2u);
    EXPECT_FALSE(l->change_store_get_change(ID{A, 3})->has_value());
    EXPECT_EQ(*l->id_of_peer_lamport(A, 1), (ID{A, 1}));
    // Lamports run from 0 to 2 here, so 3 is past A's end. That is an empty answer and not an
    // error, as for the unknown peer below.
    EXPECT_FALSE(l->id_of_peer_lamport(A, 3)->has_value());
    EXPECT_FALSE(l->id_of_peer_lamport(B, 0)->has_value());
}

TEST(OpLogLocal, ResetReturnsABlankLogOverTheCutBackArena) {
    Log l;
    // Taken before the arena has entries, because the reset cuts the arena back to this point.
    const ArenaCheckpoint empty = l.doc.arena->checkpoint();
    EXPECT_TRUE(l->is_blank());
    l.commit(A, 3);
    l.import({map_change(l.doc, ID{B, 5}, 1, 0, Frontiers())});  // waits
    EXPECT_FALSE(l->is_blank());
    l->reset_from_change_store(empty);
    EXPECT_TRUE(l->is_blank());
    EXPECT_EQ(l->op_count(), 0);
    // The shared cell must drop to zero along with the log's own count.
    EXPECT_EQ(l->op_count_cell()->load(), 0);
    EXPECT_TRUE(l->pending_changes().empty());
    EXPECT_EQ(l->change_store().loaded_block_count(), 0u);
    EXPECT_EQ(l->dag().node_count(), 0u);
    EXPECT_EQ(l.doc.arena->checkpoint(), empty);
    // The fresh log takes changes again.
    l.import({map_change(l.doc, ID{A, 0}, 2, 0, Frontiers())});
    EXPECT_EQ(l->vv(), (VersionVector{{A, 2}}));
}

// --- preflight ---

TEST(OpLogPreflight, FlagsOfBatches) {
    struct Case {
        const char* name;
        // Takes the log because the changes have to be built over that log's arena.
        std::function<std::vector<CrdtChange>(Log&)> batch;
        // The braces give, in order: the batch has something new, it depends on trimmed history,
        // and it has new list or tree ops that call for a guarded import.
        ImportFlags want;
    };
    auto map_a = [](Log& l, Counter c, std::uint32_t n, Frontiers deps) {
        return map_change(l.doc, ID{A, c}, n, 0, std::move(deps));
    };
    const Case cases[] = {
        {"already held", [&](Log& l) { return std::vector<CrdtChange>{map_a(l, 0, 5, Frontiers())}; }, {}},
        {"new map ops", [&](Log& l) { return std::vector<CrdtChange>{map_a(l, 5, 2, Frontiers(ID{A, 4}))}; },
         {true, false, false}},
        {"new list op",
         [&](Log& l) { return std::vector<CrdtChange>{list_change(l.doc, ID{A, 5}, 2, 5, Frontiers(ID{A, 4}))}; },
         {true, false, true}},
        {"tree container",
         [&](Log& l) {
             std::vector<CrdtOp> ops;
             // The content is a plain map write, so the third flag here follows from the container
             // being a tree and not from the kind of op.
             ops.emplace_back(5, l.doc.tree(), MapKeySet{InternalString("x"), std::nullopt});
             return std::vector<CrdtChange>{make_change(ID{A, 5}, 5, Frontiers(ID{A, 4}), 0, std::move(ops))};
         },
         {true, false, true}},
        {"text is not a list", [&](Log& l) {
             return std::vector<CrdtChange>{text_change(l.doc, ID{A, 5}, 5, Frontiers(ID{A, 4}), 0, 3)};
         },
         {true, false, false}},
        {"other peer deps while own peer lags",
         [&](Log& l) { return std::vector<CrdtChange>{map_change(l.doc, ID{A, 10}, 1, 0, Frontiers(ID{B, 0}))}; },
         {}},
        {"missing deps", [&](Log& l) { return std::vector<CrdtChange>{map_change(l.doc, ID{C, 0}, 1, 0, Frontiers(ID{D, 7}))}; },
         {}},
    };
    for (const Case& c : cases) {
        Log l;
        // Gives each case A0 to A4 and B0. A change that could only wait, such as A10 or one that
        // needs D7, does not count as new.
        l.import({map_change(l.doc, ID{A, 0}, 5, 0, Frontiers()), map_change(l.doc, ID{B, 0}, 1, 5, Frontiers(ID{A, 4}))});
        auto batch = c.batch(l);
        EXPECT_EQ(l->import_preflight(batch), c.want) << c.name;
    }
    // A waiting list change turns any new batch into a guarded one.
    Log l;
    l.import({map_change(l.doc, ID{A, 0}, 5, 0, Frontiers())});
    // Starts at C3 while nothing of C is held, so it has to wait.
    l.import({list_change(l.doc, ID{C, 3}, 1, 0, Frontiers())});
    ASSERT_FALSE(l->pending_changes().empty());
    auto batch = std::vector<CrdtChange>{map_change(l.doc, ID{A, 5}, 1, 5, Frontiers(ID{A, 4}))};
    // The batch itself holds just a map write; the third flag comes from the parked list change,
    // although A5 is not what that change waits for.
    EXPECT_EQ(l->import_preflight(batch), (ImportFlags{true, false, true}));
    auto held = std::vector<CrdtChange>{map_change(l.doc, ID{A, 0}, 1, 0, Frontiers())};
    // With nothing new in the batch the parked change does not matter, and the flags stay clear.
    EXPECT_EQ(l->import_preflight(held), ImportFlags{});
}

TEST(OpLogPreflight, DepsIntoTrimmedHistory) {
    Log src;
    src.commit(A, 5);
    src.import({map_change(src.doc, ID{A, 5}, 5, 5, Frontiers(ID{A, 4}))});
    src.import({map_change(src.doc, ID{B, 0}, 1, 10, Frontiers(ID{A, 9}))});
    // Start the kept history at B0.
    Log shallow;
    auto info = shallow->change_store().import_all(src.exported());
    ASSERT_TRUE(info.has_value());
    // Overrides the start before the version is opened: A0 to A9 become trimmed history, and B0 is
    // the first op kept.
    info->start = std::make_pair(VersionVector{{A, 10}}, Frontiers(ID{B, 0}));
    ASSERT_TRUE(shallow->init_from_stored_version(*info).has_value());
    auto batch = std::vector<CrdtChange>{map_change(shallow.doc, ID{C, 0}, 1, 0, Frontiers(ID{A, 3}))};
    // A3 lies below the start's A10, so the change is flagged as trimmed and not as new.
    EXPECT_EQ(shallow->import_preflight(batch), (ImportFlags{false, true, false}));
    auto ok = std::vector<CrdtChange>{map_change(shallow.doc, ID{C, 0}, 1, 0, Frontiers(ID{B, 0}))};
    // B0 is the start itself, which is still a valid dep.
    EXPECT_EQ(shallow->import_preflight(ok), (ImportFlags{true, false, false}));
    // The import refuses the trimmed one without parking or inserting it.
    auto r = shallow.import(batch);
    // A rejection is part of a successful outcome, not an error, so callers have to look at this
    // field.
    EXPECT_TRUE(r.rejected);
    EXPECT_TRUE(r.status.success.empty());
    EXPECT_FALSE(r.status.pending.has_value());
    EXPECT_TRUE(shallow->pending_changes().empty());
    EXPECT_EQ(shallow->vv().get(C), 0);
}

}  // namespace
}  // namespace vesk
