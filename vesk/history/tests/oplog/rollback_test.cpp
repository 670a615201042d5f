// The rollback guard puts a log back exactly as it was, and a stored history opens
// lazily: only the blocks that queries reach are loaded.
#include <gtest/gtest.h>

#include "oplog_test_util.hpp"
#include "vesk/history/oplog/oplog.hpp"

namespace vesk {
namespace {

using namespace testutil;

// `changes` text changes of `chars` characters, the peers taking turns, each change
// depending on the log's frontiers.
SharedBytes round_robin_history(std::vector<PeerID> peers, int changes, std::size_t chars) {
    Log src;
    for (int i = 0; i < changes; ++i) {
        const PeerID p = peers[static_cast<std::size_t>(i) % peers.size()];
        const Frontiers deps = src->frontiers();
        auto lamport = src->next_lamport(deps);
        EXPECT_TRUE(lamport.has_value());
        src.import({text_change(src.doc, ID{p, src->vv().get(p)}, *lamport, deps, i, chars)});
    }
    return src.exported();
}

void open_stored(Log& l, const SharedBytes& bytes) {
    auto info = l->change_store().import_all(bytes);
    ASSERT_TRUE(info.has_value()) << info.error().debug();
    ASSERT_TRUE(l->init_from_stored_version(*info).has_value());
}

struct LogState {
    SharedBytes exported;
    VersionVector vv;
    Frontiers frontiers;
    VersionVector unloaded;
    std::set<ID> splits;
    std::map<ID, DagNodeRef> nodes;
    PendingChanges pending;
    ArenaCheckpoint arena;
    std::int64_t op_count = 0;
    std::int64_t published = 0;

    static LogState of(Log& l) {
        LogState s;
        s.exported = l.exported();
        s.vv = l->vv();
        s.frontiers = l->frontiers();
        s.unloaded = l->dag().unloaded_vv();
        s.splits = l->dag().pending_split_points();
        s.nodes = l->dag().node_map_snapshot();
        s.pending = l->pending_changes();
        s.arena = l.doc.arena->checkpoint();
        s.op_count = l->op_count();
        s.published = l->op_count_cell()->load();
        return s;
    }
};

void expect_same(const LogState& a, const LogState& b) {
    EXPECT_EQ(a.exported, b.exported);
    EXPECT_EQ(a.vv, b.vv);
    EXPECT_EQ(a.frontiers, b.frontiers);
    EXPECT_EQ(a.unloaded, b.unloaded);
    EXPECT_EQ(a.splits, b.splits);
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    for (const auto& [key, node] : a.nodes) {
        auto it = b.nodes.find(key);
        ASSERT_NE(it, b.nodes.end()) << to_string(key);
        EXPECT_EQ(*node, *it->second) << debug_string(*node) << " vs " << debug_string(*it->second);
    }
    EXPECT_TRUE(a.pending == b.pending);
    EXPECT_EQ(a.arena, b.arena);
    EXPECT_EQ(a.op_count, b.op_count);
    EXPECT_EQ(a.published, b.published);
}

struct GuardedImport : ::testing::Test {
    Log l;
    Counter b_end = 0;

    void SetUp() override {
        open_stored(l, round_robin_history({A, B, C}, 500, 300));
        ASSERT_EQ(l->vv().sum(), 500 * 300);
        // Some history loaded, most of it not.
        ASSERT_NE(l->dag().get_node(ID{A, 300 * 160 + 10}), nullptr);
        ASSERT_NE(l->dag().get_node(ID{C, 300 * 100}), nullptr);
        (void)l.doc.map();
        b_end = l->vv().get(B);
        // A change waiting for B's next op since an earlier import.
        l.import({map_change(l.doc, ID{D, 0}, 1, 0, Frontiers(ID{B, b_end}))});
        ASSERT_EQ(l->pending_changes().size(), 1u);
    }

    std::vector<CrdtChange> batch() {
        std::vector<CrdtChange> out;
        // B goes on from its last op: appended to its stored block and its last node.
        out.push_back(map_change(l.doc, ID{B, b_end}, 3, 0, l->frontiers()));
        // Into the middle of a loaded node of A, and of a node of C not loaded yet.
        out.push_back(map_change(l.doc, ID{E, 0}, 2, 0, Frontiers(ID{A, 300 * 160 + 20})));
        out.push_back(map_change(l.doc, ID{F, 0}, 1, 0, Frontiers(ID{C, 300 * 30 + 7})));
        // Two that wait.
        out.push_back(map_change(l.doc, ID{G, 0}, 1, 0, Frontiers(ID{H, 4})));
        out.push_back(map_change(l.doc, ID{E, 5}, 1, 0, Frontiers(ID{E, 4})));
        return out;
    }

    static constexpr PeerID E = 5;
    static constexpr PeerID F = 6;
    static constexpr PeerID G = 7;
    static constexpr PeerID H = 8;
};

TEST_F(GuardedImport, RollingBackRestoresEverything) {
    const LogState before = LogState::of(l);
    const std::size_t nodes_before = before.nodes.size();
    const ArenaCheckpoint cp = l.doc.arena->checkpoint();

    l->arm_rollback_guard(cp);
    auto r = l->import_changes(batch());
    ASSERT_TRUE(r.has_value());
    // The import did what it was meant to: woke D, cut and loaded nodes, parked two.
    EXPECT_EQ(r->status.success.get(D), (CounterRange{0, 1}));
    EXPECT_EQ(r->status.pending, ([] {
                  CounterRangeMap m;
                  m.add(G, {0, 1});
                  m.add(E, {5, 6});
                  return m;
              })());
    EXPECT_GT(l->dag().node_count(), nodes_before + 4);
    EXPECT_EQ(l->pending_changes().size(), 2u);
    EXPECT_NE(l->dag().unloaded_vv(), before.unloaded);

    l->roll_back_import();
    EXPECT_FALSE(l->rollback_guard_armed());
    expect_same(LogState::of(l), before);

    // The same batch then imports for good.
    auto again = l->import_changes(batch());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(l->vv().get(B), b_end + 3);
    EXPECT_EQ(l->vv().get(D), 1);
    EXPECT_EQ(l->pending_changes().size(), 2u);
    EXPECT_EQ(l->op_count(), 500 * 300 + 3 + 2 + 1 + 1);
}

TEST_F(GuardedImport, DisarmingKeepsWhatTheImportDid) {
    l->arm_rollback_guard(l.doc.arena->checkpoint());
    ASSERT_TRUE(l->import_changes(batch()).has_value());
    l->disarm_rollback_guard();
    l->roll_back_import();
    EXPECT_EQ(l->vv().get(B), b_end + 3);
}

// A key that already held a waiting change gains one from the import, is woken by
// the same import and one of its changes parks again elsewhere: rolling back brings
// back exactly the change that waited before, under its key, and nothing else.
TEST_F(GuardedImport, RollingBackAWokenKeyKeepsOnlyWhatWaitedBefore) {
    constexpr PeerID I = 9;
    constexpr PeerID J = 10;
    constexpr PeerID K = 11;
    l.import({map_change(l.doc, ID{G, 0}, 1, 0, Frontiers(ID{H, 0}))});
    ASSERT_EQ(l->pending_changes().size(), 2u);
    const LogState before = LogState::of(l);

    auto guarded_batch = [&] {
        std::vector<CrdtChange> out;
        out.push_back(map_change(l.doc, ID{I, 0}, 1, 0, Frontiers(ID{H, 0})));
        Frontiers two(ID{H, 0});
        two.push(ID{K, 3});
        out.push_back(map_change(l.doc, ID{J, 0}, 1, 0, two));
        out.push_back(map_change(l.doc, ID{H, 0}, 1, 0, Frontiers()));
        return out;
    };
    l->arm_rollback_guard(l.doc.arena->checkpoint());
    auto r = l->import_changes(guarded_batch());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(l->vv().get(G), 1);
    EXPECT_EQ(l->vv().get(I), 1);
    EXPECT_EQ(l->vv().get(J), 0);
    ASSERT_NE(l->pending_changes().waiting_under(ID{K, 3}), nullptr);
    EXPECT_EQ(l->pending_changes().waiting_under(ID{H, 0}), nullptr);

    l->roll_back_import();
    expect_same(LogState::of(l), before);
    const std::vector<CrdtChange>* waiting = l->pending_changes().waiting_under(ID{H, 0});
    ASSERT_NE(waiting, nullptr);
    ASSERT_EQ(waiting->size(), 1u);
    EXPECT_EQ(waiting->front().id, (ID{G, 0}));

    // Armed again, the same batch goes through and the earlier waiting change with it.
    l->arm_rollback_guard(l.doc.arena->checkpoint());
    ASSERT_TRUE(l->import_changes(guarded_batch()).has_value());
    l->disarm_rollback_guard();
    EXPECT_EQ(l->vv().get(G), 1);
    EXPECT_EQ(l->vv().get(I), 1);
    EXPECT_EQ(l->pending_changes().size(), 2u);  // D's and J's
}

TEST(GuardedShallowImport, RejectedTogetherWithNewChangesLeavesTheSameExport) {
    Log src;
    src.commit(A, 5);
    src.import({map_change(src.doc, ID{B, 0}, 2, 5, Frontiers(ID{A, 4}))});
    Log l;
    auto info = l->change_store().import_all(src.exported());
    ASSERT_TRUE(info.has_value());
    info->start = std::make_pair(VersionVector{{A, 5}}, Frontiers(ID{B, 0}));
    ASSERT_TRUE(l->init_from_stored_version(*info).has_value());
    (void)l.doc.map();
    const SharedBytes before = l.exported();
    const VersionVector vv = l->vv();
    std::vector<CrdtChange> batch{map_change(l.doc, ID{B, 2}, 1, 7, Frontiers(ID{B, 1})),
                                  map_change(l.doc, ID{C, 0}, 1, 0, Frontiers(ID{A, 1}))};
    const ImportFlags flags = l->import_preflight(batch);
    EXPECT_TRUE(flags.has_new);
    EXPECT_TRUE(flags.depends_on_trimmed);
    l->arm_rollback_guard(l.doc.arena->checkpoint());
    auto r = l->import_changes(batch);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->rejected);
    EXPECT_FALSE(r->status.success.empty());
    // All or nothing: the caller undoes the accepted part too.
    l->roll_back_import();
    EXPECT_EQ(l.exported(), before);
    EXPECT_EQ(l->vv(), vv);
}

// --- lazy history ---

TEST(LazyHistory, OpeningAndQueryingTheLatestVersionLoadsOnlyFrontierBlocks) {
    const SharedBytes bytes = round_robin_history({A, B, C, D}, 200, 2100);
    Log l;
    open_stored(l, bytes);
    EXPECT_EQ(l->vv(), (VersionVector{{A, 50 * 2100}, {B, 50 * 2100}, {C, 50 * 2100}, {D, 50 * 2100}}));
    const std::size_t loaded = l->change_store().loaded_block_count();
    EXPECT_EQ(loaded, 1u);
    EXPECT_EQ(l->oplog_frontiers_to_vv(l->frontiers()), l->vv());
    auto next = l->next_lamport(l->frontiers());
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, Lamport{200 * 2100});
    EXPECT_EQ(l->change_store().loaded_block_count(), loaded);
    EXPECT_EQ(l->dag().node_count(), 1u);

    // An old id: its block alone.
    DagNodeRef old = l->dag().get_node(ID{B, 10 * 2100 + 5});
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->cnt, 10 * 2100);
    EXPECT_EQ(old->len, 2100u);
    EXPECT_EQ(l->change_store().loaded_block_count(), loaded + 1);
    // Its version, once asked, is exact.
    EXPECT_EQ(l->oplog_frontiers_to_vv(Frontiers(ID{B, 10 * 2100 + 5})),
              (VersionVector{{A, 11 * 2100}, {B, 10 * 2100 + 6}, {C, 10 * 2100}, {D, 10 * 2100}}));
    EXPECT_EQ(l->op_count(), 200 * 2100);
}

}  // namespace
}  // namespace vesk
