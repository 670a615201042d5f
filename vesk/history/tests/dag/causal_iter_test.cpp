/*
 * Checks the order in which CausalIter hands out a history graph, how a target cuts a node, and
 * how a walk ends or is refused. A test commits changes to a History, names the wanted counters as
 * one range per peer, and compares the steps that walk() collects with a literal list. The random
 * test replays the steps into a version vector instead, which shows that no step runs ahead of its
 * dependencies and that none is lost.
 */
#include "vesk/history/dag/causal_iter.hpp"

#include <gtest/gtest.h>

#include "../diff_calc/diff_calc_test_util.hpp"

namespace vesk::testutil {
namespace {

struct Visit {
    PeerID peer;
    Counter first;
    Counter end;
    friend bool operator==(const Visit&, const Visit&) = default;
};

// A step gives offsets into its node, so the node's first counter is added to get counters that a
// test can name. The checks are EXPECT because ASSERT cannot leave a function that returns a
// value; on a failure the steps so far come back.
std::vector<Visit> walk(History& h, CausalIter::Target target) {
    auto it = CausalIter::build(h.log->dag(), std::move(target));
    EXPECT_TRUE(it.has_value());
    std::vector<Visit> out;
    if (!it.has_value()) return out;
    while (true) {
        auto s = it->next();
        EXPECT_TRUE(s.has_value());
        if (!s.has_value() || !s->has_value()) break;
        const CausalStep& st = **s;
        out.push_back(Visit{st.node->peer, st.node->cnt + static_cast<Counter>(st.from),
                            st.node->cnt + static_cast<Counter>(st.to)});
    }
    return out;
}

// The version vector holds exclusive ends, so {0, end} takes in every op of a peer.
CausalIter::Target everything(History& h) {
    CausalIter::Target t;
    for (const auto& [peer, end] : h.log->vv().entries()) t.emplace(peer, CounterRange{0, end});
    return t;
}

TEST(CausalWalk, DependentsOfACommonChangeComeInPeerOrder) {
    History h;
    const ID c = h.commit(C, {h.add(1)});
    h.commit(B, Frontiers(c), {h.add(1)});
    h.commit(A, Frontiers(c), {h.add(1)});
    EXPECT_EQ(walk(h, everything(h)), (std::vector<Visit>{{C, 0, 1}, {A, 0, 1}, {B, 0, 1}}));
}

// The first B op unlocks B1 and A1 together. A is the smaller peer, yet B1 is walked first because
// it goes on from the node just visited.
TEST(CausalWalk, SamePeerSuccessorUnlockedWithOthersComesFirst) {
    History h;
    const ID z = h.commit(A, {h.add(1)});                 // peer 1, counter 0
    const ID n = h.commit(B, {h.add(1)});                 // peer 2, counter 0
    h.commit(B, fr({n, z}), {h.add(1)});                  // peer 2, counter 1: waits on both
    h.commit(A, Frontiers(n), {h.add(1)});                // peer 1, counter 1: waits on n
    EXPECT_EQ(walk(h, everything(h)), (std::vector<Visit>{{A, 0, 1}, {B, 0, 1}, {B, 1, 2}, {A, 1, 2}}));
}

TEST(CausalWalk, PartialNodesYieldOnlyTheirSliceOnce) {
    History h;
    const ID a = h.commit(A, {h.ins_text(0, "0123456789")});
    (void)a;
    CausalIter::Target t;
    t.emplace(A, CounterRange{3, 7});
    EXPECT_EQ(walk(h, t), (std::vector<Visit>{{A, 3, 7}}));
    CausalIter::Target head;
    head.emplace(A, CounterRange{0, 5});
    EXPECT_EQ(walk(h, head), (std::vector<Visit>{{A, 0, 5}}));
}

TEST(CausalWalk, AnExhaustedWalkKeepsYieldingNone) {
    History h;
    h.commit(A, {h.add(1)});
    auto it = CausalIter::build(h.log->dag(), everything(h));
    ASSERT_TRUE(it.has_value());
    auto first = it->next();
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ(it->last_visited(), Frontiers(ID{A, 0}));
    for (int i = 0; i < 3; ++i) {
        auto s = it->next();
        ASSERT_TRUE(s.has_value());
        EXPECT_FALSE(s->has_value());
    }
}

// Peer D has no op here, and the refusal comes from build() itself, before a step is asked for.
TEST(CausalWalk, ATargetTheGraphLacksIsCorruption) {
    History h;
    h.commit(A, {h.add(1)});
    CausalIter::Target t;
    t.emplace(D, CounterRange{0, 4});
    auto it = CausalIter::build(h.log->dag(), t);
    ASSERT_FALSE(it.has_value());
    EXPECT_TRUE(is_corruption(it.error()));
}

// Every change comes after its dependencies on a random concurrent history.
TEST(CausalWalk, RandomHistoriesAreWalkedCausallyAndCompletely) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        History h;
        // Xorshift never leaves zero, so the state must start nonzero; seeds 1 to 20 times an odd
        // constant stay nonzero modulo 2^64.
        std::uint64_t x = seed * 0x9E3779B97F4A7C15ull;
        auto rnd = [&x](std::uint64_t n) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return x % n;
        };
        std::vector<ID> heads;
        for (int i = 0; i < 40; ++i) {
            const PeerID p = 1 + rnd(4);
            std::vector<ID> deps;
            if (!heads.empty()) deps.push_back(heads[rnd(heads.size())]);
            if (heads.size() > 1 && rnd(2) == 0) deps.push_back(heads[rnd(heads.size())]);
            heads.push_back(h.commit(p, Frontiers::from_ids(deps), {h.add(1), h.add(2)}));
        }
        auto visits = walk(h, everything(h));
        VersionVector seen;
        for (const Visit& v : visits) {
            DagNodeRef node = h.log->dag().get_node(ID{v.peer, v.first});
            ASSERT_TRUE(node);
            // Each step must start where the last one of its peer ended, so a gap and a repeat
            // both show here.
            EXPECT_EQ(seen.get(v.peer), v.first) << "seed " << seed;
            // The node's dependencies are those of its first op, so a step that starts further in
            // is not held to them.
            if (v.first == node->cnt) {
                node->deps.for_each([&](ID d) { EXPECT_TRUE(seen.includes(d)) << "seed " << seed; });
            }
            seen.set(v.peer, v.end);
        }
        EXPECT_TRUE(seen == h.log->vv()) << "seed " << seed;
    }
}

}  // namespace
}  // namespace vesk::testutil
