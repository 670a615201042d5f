#pragma once
// Helpers of the tracker tests: reading the visible sequence, and seeded random
// histories of several peers with replays in random causal orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "vesk/containers/tracker/tracker.hpp"

namespace vesk::tracker_test {

// The visible atoms by id, placeholder content left out.
inline std::vector<ID> visible_ids(const SequenceTracker& t) {
    std::vector<ID> out;
    for (const FugueSpan& s : t.rope().spans()) {
        if (!s.is_activated() || s.id.peer == SequenceTracker::kPlaceholderPeer) continue;
        const ID first = s.real_id ? s.real_id->to_id() : s.id.id();
        for (std::uint32_t k = 0; k < s.len(); ++k) out.push_back(first.inc(static_cast<std::int32_t>(k)));
    }
    return out;
}

// Visible atoms of the replayed content (left of the placeholder).
inline std::uint64_t real_len(const SequenceTracker& t) { return t.len() - SequenceTracker::kPlaceholderLen; }

// The id of the visible atom at `pos`.
inline ID visible_id_at(const SequenceTracker& t, std::uint64_t pos) {
    std::uint64_t at = 0;
    for (const FugueSpan& s : t.rope().spans()) {
        if (!s.is_activated()) continue;
        if (pos < at + s.len()) {
            const ID first = s.real_id ? s.real_id->to_id() : s.id.id();
            return first.inc(static_cast<std::int32_t>(pos - at));
        }
        at += s.len();
    }
    ADD_FAILURE() << "no visible atom at " << pos;
    return ID{};
}

struct Op {
    enum class Kind { Insert, Delete, Move } kind = Kind::Insert;
    IdFull id;
    VersionVector deps;  // what the author knew, own earlier ops included
    std::uint64_t pos = 0;
    std::uint64_t len = 1;  // atoms
    std::uint32_t arena = 0;
    bool reverse = false;
    ID target;
    std::uint64_t to_pos = 0;

    Counter end() const { return static_cast<Counter>(id.counter + static_cast<std::int64_t>(len)); }
};

inline Result<void> replay(SequenceTracker& t, const Op& op) {
    t.checkout(op.deps, false);
    switch (op.kind) {
        case Op::Kind::Insert:
            return t.insert(op.id, op.pos,
                            RichtextChunk::text(op.arena, op.arena + static_cast<std::uint32_t>(op.len)));
        case Op::Kind::Delete: return t.remove(op.id.id(), op.target, op.pos, op.len, op.reverse);
        case Op::Kind::Move: return t.move_item(op.id, op.target, op.pos, op.to_pos);
    }
    return {};
}

struct History {
    std::vector<Op> ops;                  // a causal order (generation order)
    std::vector<VersionVector> versions;  // versions peers stood at, for diffs
    VersionVector all;
};

// Peers edit their own version of one sequence and now and then learn another peer's
// version (never, with `learn` false: every peer works apart from the others). Ops are
// written by replaying them into one generating tracker.
inline History random_history(std::uint64_t seed, int peers, int op_count, bool moves, bool learn = true) {
    std::mt19937_64 rng(seed);
    History h;
    SequenceTracker gen;
    std::vector<VersionVector> known(static_cast<std::size_t>(peers));
    std::vector<Lamport> clock(static_cast<std::size_t>(peers), 0);
    std::vector<Lamport> op_lamport_end;  // per op: lamport + len
    std::uint32_t arena = 0;
    auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n)(rng); };
    for (int i = 0; i < op_count; ++i) {
        const std::size_t p = static_cast<std::size_t>(pick(static_cast<std::uint64_t>(peers) - 1));
        const PeerID peer = 10 + p * 7;  // not in peer order of p, and unsigned order matters
        const bool learns = pick(5) == 0;  // drawn either way: a seed gives the same ops
        if (learns && learn) {  // learn another peer's version
            const std::size_t q = static_cast<std::size_t>(pick(static_cast<std::uint64_t>(peers) - 1));
            known[p].merge(known[q]);
            clock[p] = std::max(clock[p], clock[q]);
        }
        Op op;
        op.deps = known[p];
        gen.checkout(op.deps, false);
        const std::uint64_t len = real_len(gen);
        op.id = IdFull{peer, clock[p], known[p].get(peer)};
        const std::uint64_t roll = pick(9);
        if (len == 0 || roll < 5) {
            op.kind = Op::Kind::Insert;
            op.pos = pick(len);
            op.len = 1 + pick(pick(3) == 0 ? 6 : 1);
            op.arena = arena;
            arena += static_cast<std::uint32_t>(op.len);
        } else if (roll < 8 || !moves || len < 2) {
            op.kind = Op::Kind::Delete;
            op.pos = pick(len - 1);
            op.len = 1 + pick(std::min<std::uint64_t>(len - op.pos - 1, 4));
            op.reverse = pick(1) == 0;
            op.target = visible_id_at(gen, op.pos);
        } else {
            op.kind = Op::Kind::Move;
            op.pos = pick(len - 1);
            op.to_pos = pick(len - 1);
            op.target = visible_id_at(gen, op.pos);
        }
        auto r = replay(gen, op);
        EXPECT_TRUE(r.has_value());
        known[p].raise_to(peer, op.end());
        clock[p] += static_cast<Lamport>(op.len);
        h.all.raise_to(peer, op.end());
        h.ops.push_back(op);
        if (pick(9) == 0) h.versions.push_back(known[p]);
    }
    for (const VersionVector& v : known) h.versions.push_back(v);
    h.versions.push_back(h.all);
    h.versions.push_back(VersionVector());
    return h;
}

// A random causal order of the ops: each op after its deps and its own peer's earlier ops.
inline std::vector<std::size_t> random_causal_order(const History& h, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::map<PeerID, std::vector<std::size_t>> by_peer;
    for (std::size_t i = 0; i < h.ops.size(); ++i) by_peer[h.ops[i].id.peer].push_back(i);
    std::map<PeerID, std::size_t> next;
    std::vector<std::size_t> out;
    VersionVector have;
    while (out.size() < h.ops.size()) {
        std::vector<std::size_t> ready;
        for (const auto& [peer, list] : by_peer) {
            const std::size_t k = next[peer];
            if (k >= list.size()) continue;
            const Op& op = h.ops[list[k]];
            bool ok = true;
            for (const auto& [q, end] : op.deps.entries()) {
                if (have.get(q) < end) {
                    ok = false;
                    break;
                }
            }
            if (ok) ready.push_back(list[k]);
        }
        EXPECT_FALSE(ready.empty());
        if (ready.empty()) break;
        const std::size_t i = ready[std::uniform_int_distribution<std::size_t>(0, ready.size() - 1)(rng)];
        ++next[h.ops[i].id.peer];
        have.raise_to(h.ops[i].id.peer, h.ops[i].end());
        out.push_back(i);
    }
    return out;
}

inline bool includes(const VersionVector& v, const Op& op) { return v.get(op.id.peer) >= op.end(); }

}  // namespace vesk::tracker_test
