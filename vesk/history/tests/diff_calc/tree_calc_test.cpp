/*
 * Checks the tree diffs of a checkout by writing small histories by hand or at random, asking
 * tree_checkout_diff for the step from one version to another, and comparing the described items
 * or resulting parents with what is expected. Each call takes the version the cache stands at, the
 * common ancestor, and the target, and leaves the cache at the target, so successive calls must
 * chain: one call's target is the next call's start. Some tests also feed the steps to a
 * TreeState, checking each diff before applying it. Caches built from nothing, or never taken past
 * a version, serve as the reference.
 */
#include "vesk/history/diff_calc/tree_calc.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "vesk/containers/tree/tree_state.hpp"

namespace vesk {
namespace {

const ContainerIdx kTree = ContainerIdx::from_index_and_type(2, ContainerType::Tree);

FractionalIndex key(std::initializer_list<std::uint8_t> b) { return FractionalIndex::from_bytes(ByteVec(b)); }

// A history written op by op: each op's (peer, lamport, counter) as given.
struct History {
    TreeOpHistory h;
    // The op is keyed by peer and Lamport, with the counter kept beside it, because the two
    // numbers can differ: in the random test a peer's first op has counter 0 but a Lamport of at
    // least 8.
    void add(PeerID peer, Lamport lamport, Counter counter, TreeOp op) {
        h.ops.emplace(IdLp{peer, lamport}, std::make_pair(Rc<TreeOp>::make(std::move(op)), counter));
    }
};

// Ends are exclusive: {1, 2} covers peer 1's ops with counters 0 and 1, and {1, 1} only the first
// of them.
VersionVector vv(std::initializer_list<std::pair<PeerID, Counter>> ends) {
    VersionVector v;
    for (auto [p, e] : ends) v.set(p, e);
    return v;
}

// One line per item, in the order of the delta, so that comparisons check order as well as
// content. An item reads as action, counter@peer of the node, new parent, then the position in hex
// if there is one: B created at the root with key {0x81, 0x80} gives "Create 0@2 Root 8180".
std::vector<std::string> describe(const TreeDelta& d) {
    std::vector<std::string> out;
    for (const auto& i : d.diff) {
        out.push_back(fmt::format("{} {}@{} {}{}", to_string(i.action), i.target.counter, i.target.peer,
                                  debug_string(i.parent), i.position ? " " + to_string(*i.position) : std::string()));
    }
    return out;
}

const TreeID A{1, 0}, B{2, 0};

// Two peers create A and B, then move A under B and B under A at the same time.
History crossing_moves() {
    // Both moves carry Lamport 1, so the peer decides: peer 1's move is judged first and puts A
    // under B. Peer 2's move of B under A would then close a cycle, so it has no effect, whichever
    // of the two arrives first.
    History h;
    h.add(1, 0, 0, TreeOp::create(A, TreeParent::root(), key({0x80})));
    h.add(2, 0, 0, TreeOp::create(B, TreeParent::root(), key({0x81, 0x80})));
    h.add(1, 1, 1, TreeOp::move(A, TreeParent::node(B), key({0x80})));
    h.add(2, 1, 1, TreeOp::move(B, TreeParent::node(A), key({0x80})));
    return h;
}

TEST(TreeCalc, CrossingMovesConvergeWithoutAnItemForTheIneffectiveOne) {
    History h = crossing_moves();
    // Four ops are in range but three items are expected: the move that would close the cycle must
    // leave no trace in the delta.
    const VersionVector all = vv({{1, 2}, {2, 2}});
    TreeMoveCache cache;
    auto d = tree_checkout_diff(cache, h.h, VersionVector(), VersionVector(), all);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(describe(*d), (std::vector<std::string>{"Create 0@1 Root 80", "Create 0@2 Root 8180",
                                                      "Move 0@1 Node(TreeID { peer: 2, counter: 0 }) 80"}));
    // Each peer first sees its own move, then the other's; both end with A under B.
    for (PeerID first : {PeerID{1}, PeerID{2}}) {
        TreeMoveCache c;
        TreeState state(kTree, first);
        // Holds both ops of this peer and just the creation from the other one. For peer 2 that
        // makes B under A effective at first, so the second step has to undo it when peer 1's
        // earlier-sorting move comes in.
        const VersionVector mine = vv({{first, 2}, {first == 1 ? PeerID{2} : PeerID{1}, 1}});
        for (auto [from, to] : {std::pair{VersionVector(), mine}, std::pair{mine, all}}) {
            // Passing from as the ancestor is right here because each version contains the one
            // before it; nothing known has to be left out on the way.
            auto step = tree_checkout_diff(c, h.h, from, from, to);
            ASSERT_TRUE(step.has_value());
            ASSERT_TRUE(state.check_diff(*step, DiffMode::Import));
            state.apply_diff_and_convert(*step, DiffMode::Import);
        }
        EXPECT_EQ(state.node(A)->parent, TreeParent::node(B)) << first;
        EXPECT_EQ(state.node(B)->parent, TreeParent::root()) << first;
    }
}

// Taking back A-under-B frees B-under-A, which was judged with it: the later move takes
// effect on the way back, as it does in a cache built at that version from nothing.
TEST(TreeCalc, TakingBackAMoveReplaysTheMovesJudgedWithIt) {
    History h = crossing_moves();
    const VersionVector all = vv({{1, 2}, {2, 2}});
    const VersionVector without_a_move = vv({{1, 1}, {2, 2}});
    TreeMoveCache cache;
    TreeState state(kTree, 3);
    for (auto [from, to] : {std::pair{VersionVector(), all}, std::pair{all, without_a_move}}) {
        VersionVector ancestor;
        // The common ancestor is the smaller end for each peer. Going from {1: 2, 2: 2} to {1: 1,
        // 2: 2} it is {1: 1, 2: 2}, the target itself, so that step goes purely backwards.
        for (const auto& [pe, end] : from.entries()) ancestor.set(pe, std::min(end, to.get(pe)));
        auto step = tree_checkout_diff(cache, h.h, from, ancestor, to);
        ASSERT_TRUE(step.has_value()) << step.error().display();
        ASSERT_TRUE(state.check_diff(*step, DiffMode::Checkout));
        state.apply_diff_and_convert(*step, DiffMode::Checkout);
        if (to == without_a_move) {
            // Peer 2's move belongs to both versions, yet it has an item: with A back at the root
            // it no longer closes a cycle. A has to be moved out first, or B would be put under
            // its own descendant.
            EXPECT_EQ(describe(*step), (std::vector<std::string>{"Move 0@1 Root 80",
                                                                 "Move 0@2 Node(TreeID { peer: 1, counter: 0 }) 80"}));
        }
    }
    // The reference has seen the target version alone, so a verdict left over from the longer
    // history would show up as a difference between the two caches.
    TreeMoveCache fresh;
    ASSERT_TRUE(tree_checkout_diff(fresh, h.h, VersionVector(), VersionVector(), without_a_move).has_value());
    for (TreeID n : {A, B}) {
        EXPECT_EQ(cache.parent_of(n).parent, fresh.parent_of(n).parent);
        EXPECT_EQ(cache.parent_of(n).id, fresh.parent_of(n).id);
    }
    EXPECT_EQ(state.node(B)->parent, TreeParent::node(A));
    EXPECT_EQ(state.node(A)->parent, TreeParent::root());
}

TEST(TreeCalc, CheckoutBeforeCreationUncreatesAndBackCreates) {
    History h;
    h.add(1, 0, 0, TreeOp::create(A, TreeParent::root(), key({0x80})));
    h.add(1, 1, 1, TreeOp::create(TreeID{1, 1}, TreeParent::node(A), key({0x80})));
    const VersionVector one = vv({{1, 1}}), both = vv({{1, 2}});
    TreeMoveCache cache;
    // The delta itself is not needed; the call brings the cache to the version that the next one
    // starts from.
    ASSERT_TRUE(tree_checkout_diff(cache, h.h, VersionVector(), VersionVector(), both));
    auto back = tree_checkout_diff(cache, h.h, both, one, one);
    ASSERT_TRUE(back.has_value());
    // The child's creation is op 1, just outside a version that ends at 1, so the node stops
    // existing instead of being moved to the deleted part.
    EXPECT_EQ(describe(*back), (std::vector<std::string>{"UnCreate 1@1 Unexist"}));
    auto again = tree_checkout_diff(cache, h.h, one, one, both);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(describe(*again), (std::vector<std::string>{"Create 1@1 Node(TreeID { peer: 1, counter: 0 }) 80"}));
    // An empty target retreats everything, newest first.
    auto none = tree_checkout_diff(cache, h.h, both, VersionVector(), VersionVector());
    ASSERT_TRUE(none.has_value());
    // The child has to go before its parent, which the reverse order of the ops gives by itself.
    EXPECT_EQ(describe(*none), (std::vector<std::string>{"UnCreate 1@1 Unexist", "UnCreate 0@1 Unexist"}));
}

// A with children C (key 81) and D (key 80); A is deleted, then the deletion is undone.
TEST(TreeCalc, UndeleteRecreatesTheSubtreeInSiblingOrder) {
    History h;
    const TreeID C{1, 1}, D{1, 2}, E{1, 3};
    h.add(1, 0, 0, TreeOp::create(A, TreeParent::root(), key({0x80})));
    h.add(1, 1, 1, TreeOp::create(C, TreeParent::node(A), key({0x81, 0x80})));
    // D is created after C but has the smaller key, 80 against 8180, so creation order and sibling
    // order disagree and the test can tell which one is used.
    h.add(1, 2, 2, TreeOp::create(D, TreeParent::node(A), key({0x80})));
    h.add(1, 3, 3, TreeOp::create(E, TreeParent::node(C), key({0x80})));
    h.add(1, 4, 4, TreeOp::deletion(A));
    // Moves inside the deleted part, and a delete of a node already inside it.
    h.add(1, 5, 5, TreeOp::move(E, TreeParent::node(D), key({0x80})));
    h.add(1, 6, 6, TreeOp::deletion(C));
    // The ends cut the seven ops at three places: 4 stops after the creations, 5 takes in the
    // deletion of A, and 7 adds the two ops made inside the deleted part.
    const VersionVector created = vv({{1, 4}}), deleted = vv({{1, 5}}), moved = vv({{1, 7}});
    TreeMoveCache cache;
    ASSERT_TRUE(tree_checkout_diff(cache, h.h, VersionVector(), VersionVector(), created));
    auto del = tree_checkout_diff(cache, h.h, created, created, deleted);
    ASSERT_TRUE(del.has_value());
    // One item is enough for the whole subtree: C, D and E keep their parents and are deleted
    // through A.
    EXPECT_EQ(describe(*del), (std::vector<std::string>{"Delete 0@1 Deleted"}));
    auto inside = tree_checkout_diff(cache, h.h, deleted, deleted, moved);
    ASSERT_TRUE(inside.has_value());
    EXPECT_EQ(describe(*inside), (std::vector<std::string>{"MoveInDelete 3@1 Node(TreeID { peer: 1, counter: 2 }) 80",
                                                           "MoveInDelete 1@1 Deleted"}));
    auto undo = tree_checkout_diff(cache, h.h, moved, created, created);
    ASSERT_TRUE(undo.has_value());
    // The first two items take back ops 6 and 5 while A is still deleted, so C and E are in their
    // old places before the subtree returns. Undoing op 4 then creates A and what is below it
    // again, each parent before its children and D (80) before C (8180).
    EXPECT_EQ(describe(*undo),
              (std::vector<std::string>{"MoveInDelete 1@1 Node(TreeID { peer: 1, counter: 0 }) 8180",
                                        "MoveInDelete 3@1 Node(TreeID { peer: 1, counter: 1 }) 80",
                                        "Create 0@1 Root 80", "Create 2@1 Node(TreeID { peer: 1, counter: 0 }) 80",
                                        "Create 1@1 Node(TreeID { peer: 1, counter: 0 }) 8180",
                                        "Create 3@1 Node(TreeID { peer: 1, counter: 1 }) 80"}));
}

// Three peers that sync now and then make random moves of shared nodes (cycles,
// deletions and undeletions included). Diffs between any two of the versions they
// passed through are the same whether or not the Lamport pruning is used.
TEST(TreeCalc, PrunedDiffsEqualFullOnes) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        std::mt19937 rng(seed);
        History h;
        std::map<ID, Lamport> lamports;
        constexpr int kNodes = 8;
        // Peer 9 creates every node first; everyone knows that.
        std::vector<TreeID> nodes;
        for (int i = 0; i < kNodes; ++i) {
            const TreeID id{9, i};
            // A parent is picked among nodes already made, so the starting tree has no cycle and
            // each creation finds its parent in place.
            const TreeParent p = i == 0 ? TreeParent::root() : TreeParent::node(nodes[rng() % nodes.size()]);
            h.add(9, static_cast<Lamport>(i), i, TreeOp::create(id, p, key({0x80})));
            lamports[ID{9, i}] = static_cast<Lamport>(i);
            nodes.push_back(id);
        }
        struct Peer {
            PeerID id;
            VersionVector known;
            // The creations use Lamports 0 to 7, so 8 is the first one that sorts after everything
            // the peers share.
            Lamport next_lamport = kNodes;
        };
        std::vector<Peer> peers{{1, vv({{9, kNodes}})}, {2, vv({{9, kNodes}})}, {3, vv({{9, kNodes}})}};
        std::vector<VersionVector> versions{VersionVector(), vv({{9, kNodes}})};
        for (int step = 0; step < 60; ++step) {
            Peer& me = peers[rng() % peers.size()];
            if (rng() % 4 == 0) {
                // Learns everything another peer knows.
                const Peer& other = peers[rng() % peers.size()];
                // Takes the larger end for each peer. The pick may be the peer itself; then no end
                // is larger, and nothing is written to the entries being walked.
                for (const auto& [pe, end] : other.known.entries()) {
                    if (me.known.get(pe) < end) me.known.set(pe, end);
                }
                // Without this a peer's next op could sort before ops it has already seen, which a
                // real history does not do and which the pruning by Lamport could not allow for.
                me.next_lamport = std::max(me.next_lamport, other.next_lamport);
            } else {
                const Counter c = me.known.get(me.id);
                const TreeID target = nodes[rng() % nodes.size()];
                // Values 0 to 7 name a new parent, 8 the root and 9 a deletion. The parent may be
                // the target itself or one of its descendants, which is how cycles get into the
                // history.
                const int pick = static_cast<int>(rng() % (kNodes + 2));
                TreeOp op = pick == kNodes       ? TreeOp::move(target, TreeParent::root(), key({static_cast<std::uint8_t>(0x40 + rng() % 0x80)}))
                            : pick == kNodes + 1 ? TreeOp::deletion(target)
                                                 : TreeOp::move(target, TreeParent::node(nodes[pick]),
                                                                key({static_cast<std::uint8_t>(0x40 + rng() % 0x80)}));
                h.add(me.id, me.next_lamport, c, std::move(op));
                lamports[ID{me.id, c}] = me.next_lamport;
                ++me.next_lamport;
                // The end moves one past the op just written, so the next op of this peer takes
                // the following counter.
                me.known.set(me.id, c + 1);
            }
            versions.push_back(me.known);
        }
        const LamportOf lamport_of = [&](ID id) -> std::optional<Lamport> {
            auto it = lamports.find(id);
            if (it == lamports.end()) return std::nullopt;
            return it->second;
        };
        // The part two versions share: the smaller end for each peer, with peers missing from
        // either one left out.
        auto meet = [](const VersionVector& a, const VersionVector& b) {
            VersionVector out;
            for (const auto& [pe, end] : a.entries()) {
                const Counter m = std::min(end, b.get(pe));
                if (m > 0) out.set(pe, m);
            }
            return out;
        };
        // Both caches live through all 40 rounds, going forwards and back between unrelated
        // versions, so an error left behind by one round can surface in a later one.
        TreeMoveCache pruned, full;
        VersionVector at;
        for (int round = 0; round < 40; ++round) {
            const VersionVector& to = versions[rng() % versions.size()];
            // A copy, because at is overwritten with the target before the round ends.
            const VersionVector from = at;
            const VersionVector ancestor = meet(from, to);
            // The two calls differ in the last argument alone: given the Lamport lookup, the
            // calculation may prune; without it, it walks everything.
            auto a = tree_checkout_diff(pruned, h.h, from, ancestor, to, lamport_of);
            auto b = tree_checkout_diff(full, h.h, from, ancestor, to);
            // Every peer made these histories: no move is refused, with or without pruning.
            ASSERT_TRUE(a.has_value()) << seed << " " << round << ": " << a.error().display();
            ASSERT_TRUE(b.has_value()) << seed << " " << round << ": " << b.error().display();
            ASSERT_EQ(describe(*a), describe(*b)) << seed << " " << round;
            at = to;
            // Both caches place every node as one built from nothing at that version.
            TreeMoveCache fresh;
            // Equal deltas could still come from two caches that are wrong in the same way, so
            // both are also held against one with no past.
            ASSERT_TRUE(tree_checkout_diff(fresh, h.h, VersionVector(), VersionVector(), to).has_value());
            for (TreeID n : nodes) {
                EXPECT_EQ(pruned.parent_of(n).parent, fresh.parent_of(n).parent) << seed << " " << round;
                EXPECT_EQ(pruned.parent_of(n).id, fresh.parent_of(n).id) << seed << " " << round;
                EXPECT_EQ(full.parent_of(n).parent, fresh.parent_of(n).parent) << seed << " " << round;
                EXPECT_EQ(full.parent_of(n).id, fresh.parent_of(n).id) << seed << " " << round;
            }
            // The EXPECTs above do not end the test, and the caches carry over, so going on would
            // repeat one mistake in round after round.
            if (HasFailure()) return;
        }
    }
}

TEST(TreeCalc, CraftedHistoriesAreCorruption) {
    struct Row {
        const char* what;
        History h;
    };
    std::vector<Row> rows;
    {
        History h;
        // The move has Lamport 0 and the creation of the same node Lamport 1, so in replay order
        // the move meets a node that does not exist yet.
        h.add(1, 0, 0, TreeOp::move(TreeID{1, 1}, TreeParent::root(), key({0x80})));
        h.add(1, 1, 1, TreeOp::create(TreeID{1, 1}, TreeParent::root(), key({0x80})));
        rows.push_back({"a move stored before its node's creation", h});
    }
    {
        History h;
        // Built field by field, since TreeOp::create is given a position and this op must lack
        // one.
        h.add(1, 0, 0, TreeOp{TreeOpKind::Create, A, TreeParent::root(), std::nullopt});
        rows.push_back({"a create without position", h});
    }
    for (const Row& r : rows) {
        TreeMoveCache cache;
        auto d = tree_checkout_diff(cache, r.h.h, VersionVector(), VersionVector(), vv({{1, 2}}));
        ASSERT_FALSE(d.has_value()) << r.what;
        EXPECT_EQ(d.error().kind(), VeskError::Kind::DecodeDataCorruptionError) << r.what;
    }
}

// A cache that applied moves and then took a suffix back answers every ancestor and
// deletion question as a cache that only ever applied the prefix: the effective parents
// the walks read must follow each retreat, deletions and cycle-closing moves included.
TEST(TreeCalc, ACacheTakenBackAnswersAsOneThatNeverWentFurther) {
    std::mt19937 rng(3);
    constexpr Counter kNodes = 12;
    std::vector<MoveRecord> records;
    auto add = [&](TreeOp op) {
        // Counter, Lamport and place in the list are the same number, so the list is already in
        // the order in which moves must be applied.
        const auto c = static_cast<Counter>(records.size());
        records.push_back(MoveRecord{IdFull{1, static_cast<Lamport>(c), c}, Rc<TreeOp>::make(std::move(op)), false});
    };
    // Op i creates node {1, i}, so the first 12 records are exactly the creations and a cut below
    // 12 leaves some nodes uncreated.
    for (Counter i = 0; i < kNodes; ++i) add(TreeOp::create(TreeID{1, i}, TreeParent::root(), key({0x80})));
    while (records.size() < 240) {
        const TreeID target{1, static_cast<Counter>(rng() % kNodes)};
        const unsigned kind = rng() % 8;
        if (kind == 0) {
            add(TreeOp::deletion(target));
        } else if (kind == 1) {
            add(TreeOp::move(target, TreeParent::root(), key({0x80})));
        } else {
            // Six of eight draws land here, with the new parent drawn from the same 12 nodes, so
            // moves under a node's own descendant, or under itself, are common.
            add(TreeOp::move(target, TreeParent::node(TreeID{1, static_cast<Counter>(rng() % kNodes)}), key({0x80})));
        }
    }
    // Two failures count as the same answer, but a failure never equals a value; the error itself
    // is not compared.
    auto same = [](const Result<bool>& a, const Result<bool>& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    };
    // 0 takes everything back, 7 leaves nodes 7 to 11 uncreated, 12 keeps just the creations, and
    // 239 takes back the last record alone.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{7}, std::size_t{12}, std::size_t{60}, std::size_t{150},
                                  std::size_t{239}}) {
        TreeMoveCache went_further, prefix;
        for (const MoveRecord& r : records) ASSERT_TRUE(went_further.apply_move(r).has_value());
        // Runs from the last record down to the one at cut, the reverse of how they were applied.
        // Comparing before the decrement lets a cut of 0 reach record 0 and still stop, although
        // the index is unsigned.
        for (std::size_t k = records.size(); k-- > cut;) went_further.retreat_op(records[k]);
        for (std::size_t k = 0; k < cut; ++k) ASSERT_TRUE(prefix.apply_move(records[k]).has_value());
        std::vector<TreeParent> parents{TreeParent::root(), TreeParent::deleted()};
        // All 12 nodes are asked about at each cut, including those whose creation has been taken
        // back, so both caches must agree on missing nodes too.
        for (Counter i = 0; i < kNodes; ++i) parents.push_back(TreeParent::node(TreeID{1, i}));
        for (const TreeParent& p : parents) {
            EXPECT_TRUE(same(went_further.is_parent_deleted(p), prefix.is_parent_deleted(p))) << cut;
            for (Counter i = 0; i < kNodes; ++i) {
                const TreeID a{1, i};
                EXPECT_TRUE(same(went_further.is_ancestor_of(a, p), prefix.is_ancestor_of(a, p))) << cut << " " << i;
                EXPECT_EQ(went_further.parent_of(a).parent, prefix.parent_of(a).parent) << cut << " " << i;
            }
        }
    }
}

}  // namespace
}  // namespace vesk
