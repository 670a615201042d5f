/*
 * Checks how the graph of an operation log grows, splits and loads, and what it answers about
 * versions, ancestors and trimmed history. Most tests fill a Log with local commits and imported
 * changes, then look at the nodes or query the graph. Stored histories take another path: the
 * change store imports the bytes, init_from_stored_version() sets up the version, and nodes load
 * as queries reach them. The node list tests use bare nodes with no log. Version ends are
 * exclusive while frontiers name the last op: five ops of A are {A, 5} and A4.
 */
#include "vesk/history/dag/history_dag.hpp"

#include <gtest/gtest.h>

#include <random>

#include "../oplog/oplog_test_util.hpp"
#include "vesk/history/kv/mem_store.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

using namespace testutil;

// Nodes are keyed by their first op, so this finds a node only by its exact start; an id further
// in gives null.
DagNodeRef node_at(OpLog& log, ID key) {
    auto nodes = log.dag().node_map_snapshot();
    auto it = nodes.find(key);
    return it == nodes.end() ? nullptr : it->second;
}

// --- growth of the graph ---

TEST(HistoryGraph, TwoLocalChangesOfOnePeerMakeOneNode) {
    Log l;
    l.commit(A, 3);
    l.commit(A, 2);
    auto nodes = l->dag().node_map_snapshot();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes.begin()->second->len, 5u);
    EXPECT_EQ(l->frontiers(), Frontiers(ID{A, 4}));
    EXPECT_EQ(l->vv(), (VersionVector{{A, 5}}));
}

// A rollback backup taken inside a transaction shares the transaction's node: the ops
// recorded after it grow a copy, and restoring brings back the node, version and op
// count as they were.
TEST(HistoryGraph, OpsAfterARollbackBackupGrowACopyOfTheTransactionsNode) {
    Log l;
    l->record_local_op(A, 0, 0, 3, Frontiers());
    HistoryDag& dag = l->dag();
    const DagNode* before = dag.pending_txn_node();
    ASSERT_NE(before, nullptr);
    dag.take_rollback_backup();
    // Both calls go on from the last op recorded, with counter and Lamport in step, so the node
    // grows to 3 + 2 + 1 = 6.
    l->record_local_op(A, 3, 3, 2, Frontiers(ID{A, 2}));
    l->record_local_op(A, 5, 5, 1, Frontiers(ID{A, 4}));
    const DagNode* grown = dag.pending_txn_node();
    ASSERT_NE(grown, nullptr);
    EXPECT_NE(grown, before);
    EXPECT_EQ(grown->len, 6u);
    EXPECT_EQ(before->len, 3u);
    EXPECT_EQ(l->op_count(), 6);
    EXPECT_EQ(l->op_count_cell()->load(), 6);
    dag.restore_rollback_backup();
    // Restoring puts the same node object back, not an equal copy, so the pointers are compared.
    ASSERT_EQ(dag.pending_txn_node(), before);
    EXPECT_EQ(before->len, 3u);
    EXPECT_EQ(l->vv(), (VersionVector{{A, 3}}));
    EXPECT_EQ(l->frontiers(), Frontiers(ID{A, 2}));
    EXPECT_EQ(l->op_count(), 3);
}

// A4 is the last op of A's node, so B's dependency cuts nothing and only sets the flag. The flag
// keeps A's next ops out of that node: they start one at A5, though their dependency on A4 would
// otherwise let them extend it.
TEST(HistoryGraph, AfterAnotherPeerDependsOnTheLastOpTheNextChangeStartsANode) {
    Log l;
    l.commit(A, 5);
    l.import({map_change(l.doc, ID{B, 0}, 1, 5, Frontiers(ID{A, 4}))});
    EXPECT_TRUE(node_at(*l, ID{A, 0})->depended_on);
    // A goes on from its own last op, not from B's.
    const CrdtChange c = map_change(l.doc, ID{A, 5}, 2, 5, Frontiers(ID{A, 4}));
    l->record_local_op(A, 5, 5, 2, Frontiers(ID{A, 4}));
    ASSERT_TRUE(l->insert_new_change(CrdtChange(c), true).has_value());
    DagNodeRef next = node_at(*l, ID{A, 5});
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->deps, Frontiers(ID{A, 4}));
    EXPECT_EQ(node_at(*l, ID{A, 0})->len, 5u);
}

// The node of A0 to A9 is cut after A4, so that B's dependency names the last op of a node. The
// head keeps A0 to A4 and gets the flag; the tail gets A5 to A9, Lamport 5 and a dependency on A4.
TEST(HistoryGraph, ADependencyInsideANodeCutsIt) {
    Log l;
    l.commit(A, 10);
    l.import({map_change(l.doc, ID{B, 0}, 1, 5, Frontiers(ID{A, 4}))});
    DagNodeRef head = node_at(*l, ID{A, 0});
    DagNodeRef tail = node_at(*l, ID{A, 5});
    ASSERT_NE(head, nullptr);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(head->len, 5u);
    EXPECT_TRUE(head->depended_on);
    EXPECT_EQ(tail->len, 5u);
    EXPECT_EQ(tail->lamport, 5u);
    EXPECT_EQ(tail->deps, Frontiers(ID{A, 4}));
    EXPECT_FALSE(tail->depended_on);
    // The version of the part after the cut holds the part before it.
    EXPECT_EQ(l->oplog_frontiers_to_vv(Frontiers(ID{A, 7})), (VersionVector{{A, 8}}));
    EXPECT_EQ(l->oplog_frontiers_to_vv(Frontiers(ID{B, 0})), (VersionVector{{A, 5}, {B, 1}}));
}

// A stored history of peer A (counters 0-9 in one change) opened lazily.
struct StoredHistory {
    Log source;
    Log log;
    // The import comes first because the version is set from the info it returns. Neither step
    // makes a node; the graph knows only how far the unloaded ops reach.
    explicit StoredHistory(Counter len = 10) {
        source.commit(A, static_cast<std::uint32_t>(len));
        const SharedBytes bytes = source.exported();
        auto info = log->change_store().import_all(bytes);
        EXPECT_TRUE(info.has_value());
        EXPECT_TRUE(log->init_from_stored_version(*info).has_value());
    }
};

// With no node of A loaded there is nothing to cut, so A4 is only noted. Asking for A2 loads the
// ten ops and cuts them after A4, into 0 to 4 and 5 to 9, which uses up both the noted point and
// the unloaded range.
TEST(HistoryGraph, ADependencyOnAnUnloadedNodeWaitsAsASplitPointAndCutsItWhenLoaded) {
    StoredHistory h;
    EXPECT_EQ(h.log->dag().node_count(), 0u);
    EXPECT_EQ(h.log->dag().unloaded_vv(), (VersionVector{{A, 10}}));
    ASSERT_TRUE(h.log->dag().handle_new_change(map_change(h.log.doc, ID{B, 0}, 1, 5, Frontiers(ID{A, 4})), false).has_value());
    EXPECT_EQ(h.log->dag().pending_split_points(), (std::set<ID>{ID{A, 4}}));

    DagNodeRef n = h.log->dag().get_node(ID{A, 2});
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->cnt, 0);
    EXPECT_EQ(n->len, 5u);
    EXPECT_TRUE(n->depended_on);
    DagNodeRef rest = h.log->dag().get_node(ID{A, 9});
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->cnt, 5);
    EXPECT_EQ(rest->deps, Frontiers(ID{A, 4}));
    EXPECT_TRUE(h.log->dag().pending_split_points().empty());
    EXPECT_TRUE(h.log->dag().unloaded_vv().empty());
}

// A stored history whose oldest block is replaced by a copy of the next one: the table
// loads (only the latest block is read), and every query that reaches the oldest block
// reports the damage, as often as it is asked, without changing the graph.
TEST(HistoryGraph, ADamagedOldBlockMetAfterLoadingIsAnErrorOfTheQueryThatReachesIt) {
    Log source;
    // Saved after each commit, so the blocks are stored as they were made.
    for (int i = 0; i < 12; ++i) {
        source.commit(A, 400);
        (void)source.exported();
    }
    const SharedBytes whole = source.exported();
    std::vector<std::pair<ByteVec, SharedBytes>> entries = source->change_store().kv_entries();
    std::vector<std::size_t> blocks;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].first.size() == kIdByteLen) blocks.push_back(i);
    }
    // Three blocks keep the roles apart: the damaged one, the one copied from, and the latest,
    // which must stay readable for the table to load.
    ASSERT_GE(blocks.size(), 3u);
    const ID oldest = id_from_bytes(ByteSpan(entries[blocks[0]].first));
    entries[blocks[0]].second = entries[blocks[1]].second;
    // Writing the entries through a new store gives a well-formed table, so the import passes and
    // the damage shows only when the block is read.
    MemKvStore kv;
    for (const auto& [k, v] : entries) kv.set(ByteSpan(k), v);
    auto table = kv.export_all();
    ASSERT_TRUE(table.has_value());

    Log log;
    auto info = log->change_store().import_all(*table);
    ASSERT_TRUE(info.has_value()) << info.error().debug();
    ASSERT_TRUE(log->init_from_stored_version(*info).has_value());
    const ID latest = *log->frontiers().as_single();
    const ID inside_oldest{A, oldest.counter + 10};
    for (int round = 0; round < 2; ++round) {
        const std::size_t nodes_before = log->dag().node_count();
        const VersionVector unloaded_before = log->dag().unloaded_vv();
        auto loaded = log->dag().ensure_loaded(inside_oldest);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_TRUE(is_corruption(loaded.error())) << loaded.error().debug();
        // The damage shows in the form each query has for it: a Result carries the corruption
        // error, while get_node(), lamport_of() and oplog_frontiers_to_vv() give null or an empty
        // optional.
        EXPECT_EQ(log->dag().get_node(inside_oldest), nullptr);
        EXPECT_EQ(log->dag().lamport_of(inside_oldest), std::nullopt);
        auto lamport = log->next_lamport(Frontiers(inside_oldest));
        ASSERT_FALSE(lamport.has_value());
        EXPECT_TRUE(is_corruption(lamport.error())) << lamport.error().debug();
        EXPECT_EQ(log->oplog_frontiers_to_vv(Frontiers(inside_oldest)), std::nullopt);
        auto common = log->dag().common_ancestor(Frontiers(latest), Frontiers(inside_oldest));
        ASSERT_FALSE(common.has_value());
        EXPECT_TRUE(is_corruption(common.error()));
        // The latest node loads; the version it was made on reaches back to the damage.
        DagNodeRef last = log->dag().get_node(latest);
        ASSERT_NE(last, nullptr);
        auto made_on = log->dag().node_vv(*last);
        ASSERT_FALSE(made_on.has_value());
        EXPECT_TRUE(is_corruption(made_on.error()));
        // One op short of the head is not the current version, so this has to walk back and meets
        // the damage, unlike the query for the whole frontier after the loop.
        EXPECT_EQ(log->oplog_frontiers_to_vv(Frontiers(ID{A, latest.counter - 1})), std::nullopt);
        auto ancestor = log->dag().is_ancestor(inside_oldest, latest);
        ASSERT_FALSE(ancestor.has_value());
        // The first round may load sound nodes such as the latest, so the graph may grow then. In
        // the second round the same queries must leave the node count and the unloaded version
        // alone.
        if (round == 1) {
            EXPECT_EQ(log->dag().node_count(), nodes_before);
            EXPECT_EQ(log->dag().unloaded_vv(), unloaded_before);
        }
    }
    // The latest version needs no walk and still answers.
    EXPECT_EQ(log->oplog_frontiers_to_vv(log->frontiers()), log->vv());

    // The same history undamaged answers every one of these.
    Log good;
    auto good_info = good->change_store().import_all(whole);
    ASSERT_TRUE(good_info.has_value());
    ASSERT_TRUE(good->init_from_stored_version(*good_info).has_value());
    EXPECT_TRUE(good->dag().ensure_loaded(inside_oldest).has_value());
    EXPECT_TRUE(good->dag().node_vv(*good->dag().get_node(latest)).has_value());
    EXPECT_EQ(good->dag().is_ancestor(inside_oldest, latest).value(), true);
}

// The empty frontier has a valid, empty answer. A3 is one past the last op A2, and B has no ops,
// so both give no version. A1 gives the end 2, one past the op.
TEST(HistoryGraph, FrontiersToVersion) {
    Log l;
    l.commit(A, 3);
    EXPECT_EQ(l->oplog_frontiers_to_vv(Frontiers()), VersionVector());
    EXPECT_FALSE(l->oplog_frontiers_to_vv(Frontiers(ID{A, 3})).has_value());
    EXPECT_FALSE(l->oplog_frontiers_to_vv(Frontiers(ID{B, 0})).has_value());
    EXPECT_EQ(l->oplog_frontiers_to_vv(Frontiers(ID{A, 1})), (VersionVector{{A, 2}}));
}

TEST(HistoryGraph, ShrinkFrontiersDropsAncestors) {
    Log l;
    l.commit(A, 6);
    l.import({map_change(l.doc, ID{B, 0}, 4, 6, Frontiers(ID{A, 5}))});
    auto shrunk = l->shrink_frontiers(deps_of({ID{A, 5}, ID{B, 3}}));
    ASSERT_TRUE(shrunk.has_value());
    EXPECT_EQ(*shrunk, Frontiers(ID{B, 3}));
    // Concurrent ids both stay; an unknown id is the error.
    l.import({map_change(l.doc, ID{C, 0}, 1, 6, Frontiers(ID{A, 5}))});
    // C0 and B3 both build on A5 and neither has seen the other, so both stay; A2 lies below them
    // and is dropped.
    auto both = l->shrink_frontiers(deps_of({ID{C, 0}, ID{B, 3}, ID{A, 2}}));
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(*both, deps_of({ID{C, 0}, ID{B, 3}}));
    auto missing = l->shrink_frontiers(deps_of({ID{A, 5}, ID{D, 0}}));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().debug(), "FrontiersNotFound(0@4)");
}

// The second part of the answer is the mode for going from the first frontier to the second. In
// these cases Linear means that the start is an ancestor and the ops to add lie on one line, while
// a start that has ops to undo gives Checkout.
TEST(HistoryGraph, CommonAncestor) {
    Log l;
    l.commit(A, 8);
    auto same = [&](Frontiers from, Frontiers to) { return l->dag().common_ancestor(from, to); };
    EXPECT_EQ(same(Frontiers(ID{A, 3}), Frontiers(ID{A, 7})), std::make_pair(Frontiers(ID{A, 3}), DiffMode::Linear));
    EXPECT_EQ(same(Frontiers(ID{A, 7}), Frontiers(ID{A, 3})), std::make_pair(Frontiers(ID{A, 3}), DiffMode::Checkout));
    EXPECT_EQ(same(Frontiers(), Frontiers(ID{A, 7})), std::make_pair(Frontiers(), DiffMode::Linear));
    EXPECT_EQ(same(Frontiers(ID{A, 7}), Frontiers()), std::make_pair(Frontiers(), DiffMode::Checkout));
    // A diamond: B and A both go on from A3, then B merges both.
    l.import({map_change(l.doc, ID{B, 0}, 2, 4, Frontiers(ID{A, 3}))});
    // The empty version has nothing to undo, but the ops to add fork after A3, so the mode is not
    // Linear.
    EXPECT_EQ(same(Frontiers(), deps_of({ID{A, 7}, ID{B, 1}})),
              std::make_pair(Frontiers(), DiffMode::ImportGreaterUpdates));
    EXPECT_EQ(same(Frontiers(ID{A, 7}), Frontiers(ID{B, 1})), std::make_pair(Frontiers(ID{A, 3}), DiffMode::Checkout));
    EXPECT_EQ(same(Frontiers(ID{B, 1}), Frontiers(ID{A, 6})), std::make_pair(Frontiers(ID{A, 3}), DiffMode::Checkout));
    l.import({map_change(l.doc, ID{B, 2}, 1, 8, deps_of({ID{A, 7}, ID{B, 1}}))});
    EXPECT_EQ(same(Frontiers(), Frontiers(ID{B, 2})), std::make_pair(Frontiers(), DiffMode::ImportGreaterUpdates));
    // A side reaching the root first: nothing in common is claimed beyond what is.
    EXPECT_EQ(same(Frontiers(ID{B, 2}), Frontiers(ID{B, 0}))->second, DiffMode::Checkout);
}

TEST(HistoryGraph, CommonAncestorIsAlwaysAnAncestorOfBothSides) {
    // Five peers typing in turns, merging every seventh change.
    Log l;
    std::vector<Frontiers> after;
    for (int i = 0; i < 120; ++i) {
        // Each peer gets three changes in a row: 0 to 2 are peer 1's, 3 to 5 are peer 2's, and
        // peer 1 comes back at 15.
        const PeerID p = 1 + static_cast<PeerID>((i / 3) % 5);
        const Counter c = l->vv().get(p);
        // A change goes on from its peer's own last op alone, which leaves branches open: change
        // 15 has c = 6 and depends only on op 5 of peer 1. Every seventh change merges all heads,
        // and so does a peer's first, which has no own op to go on from.
        Frontiers deps = (i % 7 == 6 || c == 0) ? l->frontiers() : Frontiers(ID{p, c - 1});
        auto lamport = l->next_lamport(deps);
        ASSERT_TRUE(lamport.has_value());
        l.import({map_change(l.doc, ID{p, c}, 2, *lamport, deps)});
        after.push_back(l->frontiers());
    }
    std::mt19937 rng(3);
    for (int k = 0; k < 200; ++k) {
        const std::size_t i = rng() % after.size();
        const std::size_t j = rng() % after.size();
        auto [common, mode] = l->dag().common_ancestor(after[i], after[j]).value();
        auto vc = l->oplog_frontiers_to_vv(common);
        auto vi = l->oplog_frontiers_to_vv(after[i]);
        auto vj = l->oplog_frontiers_to_vv(after[j]);
        ASSERT_TRUE(vc.has_value() && vi.has_value() && vj.has_value());
        // A version is an ancestor of another when no peer's end is greater, so the common version
        // may not pass either side. This does not show that it is the closest one; only the i == j
        // case pins it to the full version.
        for (const auto& [peer, end] : vc->entries()) {
            EXPECT_LE(end, vi->get(peer)) << i << " " << j;
            EXPECT_LE(end, vj->get(peer)) << i << " " << j;
        }
        if (i == j) {
            EXPECT_EQ(*vc, *vi);
        }
    }
}

TEST(HistoryGraph, ReachesTrimmedHistory) {
    Log l;
    l.commit(A, 5);
    EXPECT_FALSE(l->dag().reaches_trimmed_history(Frontiers()));
    EXPECT_FALSE(l->is_before_shallow_root(Frontiers()));

    // A history that starts at A5 (its node begins there, after B's change).
    Log src;
    src.commit(A, 5);
    src.import({map_change(src.doc, ID{B, 0}, 5, 5, Frontiers(ID{A, 4}))});
    src.import({map_change(src.doc, ID{A, 5}, 5, 10, Frontiers(ID{B, 4}))});
    Log shallow;
    auto info = shallow->change_store().import_all(src.exported());
    ASSERT_TRUE(info.has_value());
    // The stored history is whole; the start set here makes it shallow. Ten ops, A0 to A4 and B0
    // to B4, lie before A5, which leaves A5 to A9 and an op_count() of 5. A5's dependency B4 is
    // then what shallow_root_deps() gives.
    info->start = std::make_pair(VersionVector{{A, 5}, {B, 5}}, Frontiers(ID{A, 5}));
    ASSERT_TRUE(shallow->init_from_stored_version(*info).has_value());
    HistoryDag& dag = shallow->dag();
    EXPECT_TRUE(dag.reaches_trimmed_history(Frontiers()));
    EXPECT_FALSE(dag.reaches_trimmed_history(Frontiers(ID{A, 5})));
    EXPECT_TRUE(dag.reaches_trimmed_history(Frontiers(ID{A, 4})));
    EXPECT_FALSE(dag.reaches_trimmed_history(Frontiers(ID{A, 7})));
    EXPECT_EQ(dag.shallow_root_deps(), Frontiers(ID{B, 4}));
    EXPECT_EQ(shallow->op_count(), 5);
    EXPECT_EQ(shallow->oplog_frontiers_to_vv(Frontiers(ID{A, 7})), (VersionVector{{A, 8}, {B, 5}}));
}

TEST(HistoryGraph, AShallowStartOffItsNodesFirstOpIsRefused) {
    Log src;
    src.commit(A, 5);
    Log shallow;
    auto info = shallow->change_store().import_all(src.exported());
    ASSERT_TRUE(info.has_value());
    // A0 to A4 are one node and A2 lies inside it. A start has to be the first op of its node, as
    // A5 is in the test above, so the init fails as corrupt data.
    info->start = std::make_pair(VersionVector{{A, 2}}, Frontiers(ID{A, 2}));
    auto r = shallow->init_from_stored_version(*info);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VeskError::Kind::DecodeDataCorruptionError);
}

// --- node list and backward walk ---

std::shared_ptr<DagNode> node(PeerID p, Counter cnt, std::uint64_t len, Lamport lamport, Frontiers deps) {
    return std::make_shared<DagNode>(p, cnt, len, lamport, std::move(deps));
}

// The last node holds A0 to A9 at Lamports 10 to 19. Only a node at counter 10 and Lamport 20 that
// depends on A9 extends it, to 10 + 5 = 15 ops. A node stores the Lamport of its first op and the
// rest count up from it, so a jump cannot be folded in.
TEST(HistoryGraphNodeList, PushExtendsOnlyAContinuingNode) {
    struct Case {
        const char* name;
        std::shared_ptr<DagNode> pushed;
        std::size_t count;
        std::uint64_t last_len;
    };
    const Case cases[] = {
        {"continues", node(A, 10, 5, 20, Frontiers(ID{A, 9})), 1, 15},
        {"other peer's dep", node(A, 10, 5, 20, Frontiers(ID{B, 3})), 2, 5},
        {"lamport jumps", node(A, 10, 5, 21, Frontiers(ID{A, 9})), 2, 5},
        {"counter gap", node(A, 11, 5, 21, Frontiers(ID{A, 10})), 2, 5},
        {"other peer", node(B, 10, 5, 20, Frontiers(ID{A, 9})), 2, 5},
    };
    for (const Case& c : cases) {
        std::vector<std::shared_ptr<DagNode>> list{node(A, 0, 10, 10, Frontiers())};
        HistoryDag::push_node(list, c.pushed);
        EXPECT_EQ(list.size(), c.count) << c.name;
        EXPECT_EQ(list.back()->len, c.last_len) << c.name;
    }
    // A flagged last node is never extended; a shared one is copied first.
    std::vector<std::shared_ptr<DagNode>> flagged{node(A, 0, 10, 10, Frontiers())};
    flagged.back()->depended_on = true;
    HistoryDag::push_node(flagged, node(A, 10, 5, 20, Frontiers(ID{A, 9})));
    EXPECT_EQ(flagged.size(), 2u);
    std::vector<std::shared_ptr<DagNode>> shared{node(A, 0, 10, 10, Frontiers())};
    // This second reference makes the node shared, so the list must extend a copy and the holder
    // still sees 10.
    auto held = shared.back();
    HistoryDag::push_node(shared, node(A, 10, 5, 20, Frontiers(ID{A, 9})));
    EXPECT_EQ(held->len, 10u);
    EXPECT_EQ(shared.back()->len, 15u);
}

// A dependency on another peer's op just starts a new node, as in the table above. One on an older
// op of the same peer, with counter and Lamport both continuing, is a fatal error instead.
TEST(HistoryGraphNodeList, PushWithAContinuingShapeButAnotherDepStops) {
    std::vector<std::shared_ptr<DagNode>> list{node(A, 0, 10, 10, Frontiers())};
    // Same peer, next counter and Lamport, but the dep is not the last op.
    EXPECT_THROW(
        {
            try {
                HistoryDag::push_node(list, node(A, 10, 5, 20, Frontiers(ID{A, 3})));
            } catch (const FatalError& e) {
                // EXPECT_THROW checks the type only, so the message is checked here and the error
                // is thrown on for it.
                EXPECT_STREQ(e.what(), "assertion failed: left == right");
                throw;
            }
        },
        FatalError);
}

// The walk goes back from the second id. B1 lies in B3's own node, which takes one visit; A2 takes
// B's node and then A's, two. D0 has Lamport 10 and A's node ends at 4, so that walk stops after
// the start node.
TEST(HistoryGraphWalk, StopsBelowTheTargetsLamportAndFindsTargetsInTheStartNode) {
    Log l;
    l.commit(A, 5);                                                  // A0-4, lamports 0-4
    l.import({map_change(l.doc, ID{B, 0}, 5, 5, Frontiers(ID{A, 4}))});  // B0-4, 5-9
    l.import({map_change(l.doc, ID{C, 0}, 5, 0, Frontiers())});         // C0-4, 0-4, concurrent
    std::size_t visits = 0;
    EXPECT_TRUE(l->dag().is_ancestor(ID{B, 1}, ID{B, 3}, &visits).value());
    EXPECT_EQ(visits, 1u);
    visits = 0;
    EXPECT_TRUE(l->dag().is_ancestor(ID{A, 2}, ID{B, 3}, &visits).value());
    EXPECT_EQ(visits, 2u);
    // A newer target is never found: the start node already ends below it.
    l.import({map_change(l.doc, ID{D, 0}, 1, 10, Frontiers(ID{B, 4}))});
    visits = 0;
    EXPECT_FALSE(l->dag().is_ancestor(ID{D, 0}, ID{A, 3}, &visits).value());
    EXPECT_EQ(visits, 1u);
    visits = 0;
    // C4 has Lamport 4, the same as A4, so the walk may look at B's node and at A's before it
    // gives up, but no further.
    EXPECT_FALSE(l->dag().is_ancestor(ID{C, 4}, ID{B, 4}, &visits).value());
    EXPECT_LE(visits, 2u);
}

}  // namespace
}  // namespace vesk
