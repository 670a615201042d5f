/*
 * Feeds batches of changes to an op log and checks which enter the history, which are dropped as
 * already held, and which wait under a missing ID. A change is measured against its own peer's
 * counters first and its deps second. When the ID it waits under arrives, the same import takes it
 * in and goes on to whatever waited for it in turn. The tests build up state through successive
 * imports into one log, so the order of those calls matters. An import that fails leaves the
 * undoing to the caller, through a rollback guard armed beforehand.
 */
#include "vesk/history/oplog/import.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "oplog_test_util.hpp"
#include "vesk/history/oplog/oplog.hpp"

namespace vesk {
namespace {

using namespace testutil;

// Ranges are half-open: {A, {5, 8}} stands for counters 5, 6 and 7 of A.
CounterRangeMap ranges(std::initializer_list<std::pair<PeerID, CounterRange>> rs) {
    CounterRangeMap m;
    for (const auto& [p, r] : rs) m.add(p, r);
    return m;
}

// The vector stores ends, so {A, 5} means A0 to A4 are held. A change starting at A10 answers A9,
// the op just before it, although its one dep B0 is held. A3 with four atoms covers 3 to 6 and
// overlaps the held part, which still counts as applicable. With B3 and D1 both missing, the
// answer names just B3.
TEST(ChangeReadinessCheck, OwnPeerFirstThenDeps) {
    Doc doc;
    const VersionVector vv{{A, 5}, {B, 3}};
    struct Case {
        const char* name;
        CrdtChange change;
        ChangeReadiness want;
    };
    const Case cases[] = {
        {"held", map_change(doc, ID{A, 0}, 5, 0, Frontiers()), ChangeReadiness::already_applied()},
        {"own gap", map_change(doc, ID{A, 10}, 1, 0, Frontiers(ID{B, 0})), ChangeReadiness::depends_on(ID{A, 9})},
        {"ready", map_change(doc, ID{A, 5}, 1, 0, deps_of({ID{A, 4}, ID{B, 2}})), ChangeReadiness::can_apply_directly()},
        {"partly held", map_change(doc, ID{A, 3}, 4, 0, Frontiers(ID{A, 2})), ChangeReadiness::can_apply_directly()},
        {"missing dep", map_change(doc, ID{C, 0}, 1, 0, deps_of({ID{B, 3}, ID{D, 1}})), ChangeReadiness::depends_on(ID{B, 3})},
    };
    for (const Case& c : cases) EXPECT_EQ(check_change_readiness(c.change, vv), c.want) << c.name;
}

TEST(ChangeImport, HeldChangesDropAndPartlyHeldOnesEnterFromTheFirstMissingCounter) {
    Log l;
    l.import({map_change(l.doc, ID{A, 0}, 5, 0, Frontiers())});
    auto held = l.import({map_change(l.doc, ID{A, 0}, 3, 0, Frontiers())});
    EXPECT_TRUE(held.status.success.empty());
    // Covers A2 to A7, of which A2 to A4 are held, so the success range starts at 5 and not at the
    // change's own first counter.
    auto part = l.import({map_change(l.doc, ID{A, 2}, 6, 2, Frontiers(ID{A, 1}))});
    EXPECT_EQ(part.status.success, ranges({{A, {5, 8}}}));
    EXPECT_EQ(l->vv(), (VersionVector{{A, 8}}));
    // The trimmed tail follows A4 directly, so it extends A's existing node instead of opening a
    // second one.
    EXPECT_EQ(l->dag().node_count(), 1u);
}

TEST(ChangeImport, AChangeWaitsForItsOwnPeersGapAndEntersWhenItCloses) {
    Log l;
    l.import({map_change(l.doc, ID{A, 0}, 5, 0, Frontiers())});
    // A ends at 5 here, so the change is parked under A9, the op right before its start, and not
    // under A5, the first one missing.
    auto waiting = l.import({map_change(l.doc, ID{A, 10}, 2, 10, Frontiers(ID{A, 9}))});
    EXPECT_TRUE(waiting.status.success.empty());
    EXPECT_EQ(waiting.status.pending, ranges({{A, {10, 12}}}));
    ASSERT_NE(l->pending_changes().waiting_under(ID{A, 9}), nullptr);
    auto closing = l.import({map_change(l.doc, ID{A, 5}, 5, 5, Frontiers(ID{A, 4}))});
    // The gap filler gives {5, 10} and the woken change {10, 12}; the outcome joins them into one
    // range, so a caller sees woken changes as successes of this import.
    EXPECT_EQ(closing.status.success, ranges({{A, {5, 12}}}));
    EXPECT_FALSE(closing.status.pending.has_value());
    EXPECT_TRUE(l->pending_changes().empty());
    EXPECT_EQ(l->vv(), (VersionVector{{A, 12}}));
    EXPECT_EQ(l->dag().node_count(), 1u);
}

TEST(ChangeImport, NewestFirstDeliveriesAllEnterWithTheOldest) {
    Log l;
    CrdtChange c0 = map_change(l.doc, ID{A, 0}, 2, 0, Frontiers());
    CrdtChange c1 = map_change(l.doc, ID{B, 0}, 2, 2, Frontiers(ID{A, 1}));
    CrdtChange c2 = map_change(l.doc, ID{C, 0}, 2, 4, Frontiers(ID{B, 1}));
    // c2 waits for B1 and c1 for A1. Importing c0 supplies A1 and releases c1, whose own arrival
    // supplies B1 and releases c2, so waking has to repeat until nothing more is freed.
    EXPECT_TRUE(l.import({c2}).status.success.empty());
    EXPECT_TRUE(l.import({c1}).status.success.empty());
    auto all = l.import({c0});
    EXPECT_EQ(all.status.success, ranges({{A, {0, 2}}, {B, {0, 2}}, {C, {0, 2}}}));
    EXPECT_TRUE(l->pending_changes().empty());
}

TEST(ChangeImport, AWaitingChangeIsNoPartOfTheHistory) {
    Log l;
    l.import({map_change(l.doc, ID{A, 0}, 2, 0, Frontiers())});
    const SharedBytes before = l.exported();
    auto r = l.import({map_change(l.doc, ID{B, 0}, 1, 0, Frontiers(ID{C, 4}))});
    EXPECT_EQ(r.status.pending, ranges({{B, {0, 1}}}));
    EXPECT_TRUE(r.status.success.empty());
    EXPECT_EQ(l->vv(), (VersionVector{{A, 2}}));
    // Equal bytes show that parked changes stay out of the export, just as they stay out of the
    // version vector.
    EXPECT_EQ(l.exported(), before);
    EXPECT_EQ(l->pending_changes().size(), 1u);
}

TEST(ChangeImport, LamportsOfDirectAndWokenChanges) {
    Log l;
    l.import({map_change(l.doc, ID{A, 0}, 3, 0, Frontiers())});
    // Direct: the carried Lamport is replaced by the one its deps give.
    l.import({map_change(l.doc, ID{B, 0}, 1, 900, Frontiers(ID{A, 2}))});
    // A2 has Lamport 2, so B0 gets 2 + 1 = 3.
    EXPECT_EQ(l->dag().lamport_of(ID{B, 0}), Lamport{3});
    // Woken with an own-peer dep and a larger carried Lamport: kept, in a node of its own.
    l.import({map_change(l.doc, ID{B, 2}, 1, 1000, Frontiers(ID{B, 1}))});
    // B1 enters directly with 3 + 1 = 4 and then wakes B2, which was parked under it.
    l.import({map_change(l.doc, ID{B, 1}, 1, 0, Frontiers(ID{B, 0}))});
    EXPECT_EQ(l->dag().lamport_of(ID{B, 1}), Lamport{4});
    EXPECT_EQ(l->dag().lamport_of(ID{B, 2}), Lamport{1000});
    auto node = l->dag().get_node(ID{B, 2});
    ASSERT_NE(node, nullptr);
    // Going from Lamport 4 to 1000 breaks the run, so the node found for B2 starts at counter 2
    // and not at 0.
    EXPECT_EQ(node->cnt, 2);
    // The version still reaches back across the node border, through B1 and B0 to A2.
    EXPECT_EQ(l->oplog_frontiers_to_vv(Frontiers(ID{B, 2})), (VersionVector{{A, 3}, {B, 3}}));
    EXPECT_EQ(l->next_lamport(l->frontiers()), Lamport{1001});
}

TEST(ChangeImport, WakingWithCounterCReleasesKeysUpToCOnly) {
    Log l;
    l.import({map_change(l.doc, ID{A, 0}, 1, 0, Frontiers())});
    // Waiting under (A, 2) and (A, 3).
    l.import({map_change(l.doc, ID{B, 0}, 1, 0, Frontiers(ID{A, 2}))});
    l.import({map_change(l.doc, ID{C, 0}, 1, 0, Frontiers(ID{A, 3}))});
    // Brings A1 and A2. The change waiting under A2 is released, while the one under A3 has to
    // stay because A now ends at 3.
    auto r = l.import({map_change(l.doc, ID{A, 1}, 2, 1, Frontiers(ID{A, 0}))});
    EXPECT_EQ(r.status.success, ranges({{A, {1, 3}}, {B, {0, 1}}}));
    EXPECT_EQ(l->pending_changes().size(), 1u);
    ASSERT_NE(l->pending_changes().waiting_under(ID{A, 3}), nullptr);
}

// A three-peer history with merges, as the changes one peer would send.
std::vector<CrdtChange> sample_history(Doc& doc) {
    // Dependencies come before their dependants, so importing the list as it stands parks nothing.
    // The atoms add up to 3 + 2 + 4 + 1 + 2 + 3 + 1 = 16, the op count checked for every plan
    // below.
    std::vector<CrdtChange> out;
    out.push_back(map_change(doc, ID{A, 0}, 3, 0, Frontiers()));
    out.push_back(map_change(doc, ID{B, 0}, 2, 3, Frontiers(ID{A, 2})));
    out.push_back(list_change(doc, ID{A, 3}, 4, 3, Frontiers(ID{A, 2})));
    out.push_back(map_change(doc, ID{C, 0}, 1, 0, Frontiers()));
    out.push_back(map_change(doc, ID{B, 2}, 2, 7, deps_of({ID{A, 6}, ID{B, 1}})));
    out.push_back(map_change(doc, ID{C, 1}, 3, 8, deps_of({ID{B, 3}, ID{C, 0}})));
    out.push_back(map_change(doc, ID{A, 7}, 1, 11, Frontiers(ID{C, 3})));
    return out;
}

TEST(ChangeImport, EveryDeliveryOrderConverges) {
    Log reference;
    reference.import(sample_history(reference.doc));
    const SharedBytes want = reference.exported();
    ASSERT_EQ(reference->vv(), (VersionVector{{A, 8}, {B, 4}, {C, 4}}));

    // The fixed seed keeps the orders repeatable with the same standard library. The plans capture
    // the generator by reference, so successive rounds draw different shuffles.
    std::mt19937 rng(7);
    struct Plan {
        const char* name;
        // Turns the history into a list of batches, one import call per batch.
        std::function<std::vector<std::vector<CrdtChange>>(std::vector<CrdtChange>)> batches;
    };
    const Plan plans[] = {
        {"reversed, one per call",
         [](std::vector<CrdtChange> h) {
             std::vector<std::vector<CrdtChange>> b;
             for (auto it = h.rbegin(); it != h.rend(); ++it) b.push_back({*it});
             return b;
         }},
        {"reversed, one call", [](std::vector<CrdtChange> h) { return std::vector<std::vector<CrdtChange>>{{h.rbegin(), h.rend()}}; }},
        {"shuffled with duplicates",
         [&](std::vector<CrdtChange> h) {
             std::vector<CrdtChange> all = h;
             all.insert(all.end(), h.begin(), h.end());
             std::shuffle(all.begin(), all.end(), rng);
             return std::vector<std::vector<CrdtChange>>{all};
         }},
        {"split in three",
         [&](std::vector<CrdtChange> h) {
             // The seven changes are cut into batches of two, three and two.
             std::shuffle(h.begin(), h.end(), rng);
             return std::vector<std::vector<CrdtChange>>{{h.begin(), h.begin() + 2}, {h.begin() + 2, h.begin() + 5},
                                                         {h.begin() + 5, h.end()}};
         }},
        {"dependant before its dependency, then again",
         [](std::vector<CrdtChange> h) {
             // h[1] depends on h[0]. The second batch is entirely held by then, and the third
             // repeats both along with the rest.
             return std::vector<std::vector<CrdtChange>>{{h[1], h[0]}, {h[1], h[0]}, {h.begin(), h.end()}};
         }},
    };
    for (const Plan& p : plans) {
        for (int round = 0; round < 4; ++round) {
            Log l;
            // Changes are rebuilt over this log's own arena.
            for (auto& batch : p.batches(sample_history(l.doc))) l.import(std::move(batch));
            EXPECT_EQ(l->vv(), reference->vv()) << p.name;
            EXPECT_EQ(l->frontiers(), reference->frontiers()) << p.name;
            EXPECT_TRUE(l->pending_changes().empty()) << p.name;
            EXPECT_EQ(l->op_count(), 16) << p.name;
            // Comparing bytes is stricter than comparing versions: the Lamports and the stored
            // layout must not depend on arrival order either.
            EXPECT_EQ(l.exported(), want) << p.name;
        }
    }
}

// --- hostile batches ---

TEST(ChangeImportHostile, OwnPeerGapWithOtherPeerDepsWaitsInsteadOfStopping) {
    Log l;
    l.import({map_change(l.doc, ID{A, 0}, 5, 0, Frontiers()), map_change(l.doc, ID{B, 0}, 1, 0, Frontiers())});
    // The declared dep B0 is held, so looking at deps alone would call this change ready while A5
    // to A9 are absent.
    auto r = l.import({map_change(l.doc, ID{A, 10}, 1, 0, Frontiers(ID{B, 0}))});
    EXPECT_TRUE(r.status.success.empty());
    ASSERT_NE(l->pending_changes().waiting_under(ID{A, 9}), nullptr);
    EXPECT_EQ(l->vv(), (VersionVector{{A, 5}, {B, 1}}));
}

TEST(ChangeImportHostile, LamportsPastTheirRangeAreCorruption) {
    Log l;
    l.import({map_change(l.doc, ID{A, 0}, 2, 0, Frontiers())});
    const SharedBytes before = l.exported();
    // Armed before the first of the two imports, so one rollback covers both the parked change and
    // the failing batch. The calls below use import_changes directly because the Log helper
    // expects success.
    l->arm_rollback_guard(l.doc.arena->checkpoint());
    // Woken with a carried Lamport so large that its atoms would wrap.
    auto parked = l->import_changes({map_change(l.doc, ID{A, 3}, 2, 0xFFFFFFFEu, Frontiers(ID{A, 2}))});
    ASSERT_TRUE(parked.has_value());
    // A2 itself is fine, but it wakes A3, whose two atoms would end at 0xFFFFFFFE + 2 = 2^32. The
    // error therefore surfaces in this call, after parking had succeeded.
    auto r = l->import_changes({map_change(l.doc, ID{A, 2}, 1, 2, Frontiers(ID{A, 1}))});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VeskError::Kind::DecodeDataCorruptionError);
    l->roll_back_import();
    EXPECT_EQ(l.exported(), before);
    EXPECT_EQ(l->vv(), (VersionVector{{A, 2}}));
    EXPECT_TRUE(l->pending_changes().empty());
    // Counters past the signed 32-bit range are refused as well.
    auto far = l->import_changes({map_change(l.doc, ID{C, 2147483645}, 3, 0, Frontiers())});
    // 2147483645 + 3 = 2147483648, one more than a signed 32-bit counter can hold, so the end of
    // the change cannot be represented.
    ASSERT_FALSE(far.has_value());
    EXPECT_EQ(far.error().kind(), VeskError::Kind::DecodeDataCorruptionError);
}

}  // namespace
}  // namespace vesk
