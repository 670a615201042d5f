// Seeded random histories of several peers: replicas replaying them in different causal
// orders converge, and diffs between versions match replaying each version afresh.
#include <gtest/gtest.h>

#include "tracker_test_util.hpp"

namespace vesk {
namespace {

using namespace tracker_test;

constexpr int kCases = 200;
constexpr int kOps = 1000;

TEST(TrackerModel, ReplicasConvergeWhateverTheCausalOrder) {
    for (int c = 0; c < kCases; ++c) {
        SCOPED_TRACE(c);
        const int peers = 2 + c % 3;
        const History h = random_history(1000 + static_cast<std::uint64_t>(c), peers, kOps, true);
        std::vector<ID> first;
        for (int r = 0; r < 3; ++r) {
            SequenceTracker t;
            const auto order = random_causal_order(h, 77 * static_cast<std::uint64_t>(c) + static_cast<std::uint64_t>(r));
            for (std::size_t i : order) {
                auto res = replay(t, h.ops[i]);
                ASSERT_TRUE(res.has_value()) << res.error().debug();
            }
            t.checkout(h.all, false);
            const std::vector<ID> seq = visible_ids(t);
            if (r == 0) {
                first = seq;
                if (c % 50 == 0) t.check_invariants();
            } else {
                ASSERT_EQ(seq, first) << "replica " << r;
            }
        }
    }
}

// The visible ids of a fresh tracker that replays only the ops of `v`.
std::vector<ID> sequence_at(const History& h, const VersionVector& v);

// Peers that never see each other's edits until the end: every insertion replayed after
// another peer's work is ordered against long runs of concurrent spans (hundreds, well
// past what a short scan holds). Replicas still converge, and each peer's own sequence
// survives the merge in its own order.
TEST(TrackerModel, PeersWorkingApartConvergeAndKeepTheirOwnOrder) {
    for (int c = 0; c < 12; ++c) {
        SCOPED_TRACE(c);
        const int peers = 2 + c % 2;
        const History h = random_history(9000 + static_cast<std::uint64_t>(c), peers, 900, c % 3 == 0, false);
        std::vector<ID> first;
        for (int r = 0; r < 3; ++r) {
            SequenceTracker t;
            for (std::size_t i : random_causal_order(h, 31 * static_cast<std::uint64_t>(c) + static_cast<std::uint64_t>(r))) {
                auto res = replay(t, h.ops[i]);
                ASSERT_TRUE(res.has_value()) << res.error().debug();
            }
            t.checkout(h.all, false);
            if (r == 0) {
                first = visible_ids(t);
                t.check_invariants();
            } else {
                ASSERT_EQ(visible_ids(t), first) << "replica " << r;
            }
        }
        for (const auto& [peer, end] : h.all.entries()) {
            VersionVector own;
            own.set(peer, end);
            std::vector<ID> kept;
            for (const ID& id : first) {
                if (id.peer == peer) kept.push_back(id);
            }
            EXPECT_EQ(kept, sequence_at(h, own)) << "peer " << peer;
        }
    }
}

// The visible ids of a fresh tracker that replays only the ops of `v`.
std::vector<ID> sequence_at(const History& h, const VersionVector& v) {
    SequenceTracker t;
    for (const Op& op : h.ops) {
        if (!includes(v, op)) continue;
        auto r = replay(t, op);
        EXPECT_TRUE(r.has_value());
    }
    t.checkout(v, false);
    return visible_ids(t);
}

std::vector<ID> apply_diff(const std::vector<ID>& from, const std::vector<CrdtRopeDelta>& items) {
    std::vector<ID> out;
    std::size_t at = 0;
    for (const CrdtRopeDelta& d : items) {
        switch (d.kind) {
            case CrdtRopeDelta::Kind::Retain:
                for (std::uint64_t k = 0; k < d.len; ++k) out.push_back(from.at(at++));
                break;
            case CrdtRopeDelta::Kind::Delete: at += d.len; break;
            case CrdtRopeDelta::Kind::Insert:
                for (std::uint32_t k = 0; k < d.chunk.len(); ++k) out.push_back(d.id.inc(static_cast<std::int32_t>(k)));
                break;
        }
    }
    while (at < from.size()) out.push_back(from[at++]);
    return out;
}

TEST(TrackerModel, DiffTurnsOneVersionIntoAnother) {
    constexpr int kDiffCases = 60;
    for (int c = 0; c < kDiffCases; ++c) {
        SCOPED_TRACE(c);
        const History h = random_history(5000 + static_cast<std::uint64_t>(c), 2 + c % 3, 300, true);
        SequenceTracker t;
        const auto order = random_causal_order(h, static_cast<std::uint64_t>(c));
        std::size_t n = 0;
        for (std::size_t i : order) {
            ASSERT_TRUE(replay(t, h.ops[i]).has_value());
            if (++n % 50 == 0) t.check_invariants();
        }
        t.check_invariants();
        std::mt19937_64 rng(static_cast<std::uint64_t>(c));
        for (int k = 0; k < 6; ++k) {
            const VersionVector& v1 = h.versions[rng() % h.versions.size()];
            const VersionVector& v2 = h.versions[rng() % h.versions.size()];
            const auto items = t.diff_items(v1, v2);
            t.check_invariants();
            ASSERT_EQ(apply_diff(sequence_at(h, v1), items), sequence_at(h, v2)) << "pair " << k;
            // No trailing retain, no empty items.
            if (!items.empty()) {
                EXPECT_NE(items.back().kind, CrdtRopeDelta::Kind::Retain);
            }
            for (const auto& d : items) {
                EXPECT_GT(d.kind == CrdtRopeDelta::Kind::Insert ? d.chunk.len() : d.len, 0u);
            }
        }
    }
}

}  // namespace
}  // namespace vesk
