// Many peers inserting concurrently at the same places (the start, the end, the same
// few atoms of a shared base) while working apart: the tracker's rope must hold every
// atom, future and deleted ones included, in exactly the order of a plain one-atom-per-
// entry replica that applies the ordering rule by scanning linearly, after every op and
// in several random causal replay orders.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "tracker_test_util.hpp"

namespace vesk {
namespace {

using namespace tracker_test;

// The ordering rule written as plainly as possible: one entry per atom, positions
// found by counting, and the concurrent atoms after the insertion point scanned one by
// one. Slow, but nothing in it can skip or cache anything. Like the tracker it ends in
// one atom standing for the content it never replayed (never future, never counted).
class NaiveSequence {
public:
    NaiveSequence() { atoms_.push_back(Atom{kPlaceholder, std::nullopt, std::nullopt, {}}); }

    struct Atom {
        ID id;
        std::optional<ID> left;
        std::optional<ID> right;
        std::vector<ID> removed_by;  // first atom of each delete or move that removed it
    };

    void apply(const Op& op) {
        deps_ = &op.deps;
        switch (op.kind) {
            case Op::Kind::Insert: insert(op.id, op.pos, op.len); break;
            case Op::Kind::Delete: remove(op.id.id(), op.pos, op.len); break;
            case Op::Kind::Move: {
                remove(op.id.id(), op.pos, 1);
                // The target position counts the sequence without the moved element.
                VersionVector with_removal = op.deps;
                with_removal.raise_to(op.id.peer, op.end());
                deps_ = &with_removal;
                insert(op.id, op.to_pos, 1);
                break;
            }
        }
        deps_ = nullptr;
    }

    std::vector<ID> order() const {
        std::vector<ID> out;
        for (const Atom& a : atoms_) {
            if (a.id != kPlaceholder) out.push_back(a.id);
        }
        return out;
    }

    std::vector<ID> visible(const VersionVector& v) const {
        std::vector<ID> out;
        for (const Atom& a : atoms_) {
            if (visible_in(a, v)) out.push_back(a.id);
        }
        return out;
    }

    std::uint64_t visible_len(const VersionVector& v) const { return visible(v).size(); }
    ID visible_at(const VersionVector& v, std::uint64_t pos) const { return visible(v).at(pos); }

private:
    static constexpr ID kPlaceholder{SequenceTracker::kPlaceholderPeer, 0};

    static bool visible_in(const Atom& a, const VersionVector& v) {
        if (a.id == kPlaceholder || !v.includes(a.id)) return false;
        for (const ID& r : a.removed_by) {
            if (v.includes(r)) return false;
        }
        return true;
    }
    bool future(const Atom& a) const { return a.id != kPlaceholder && !deps_->includes(a.id); }

    // The entry index just after the pos-th visible atom; the very start for 0.
    std::size_t insert_index(std::uint64_t pos) const {
        if (pos == 0) return 0;
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < atoms_.size(); ++i) {
            if (visible_in(atoms_[i], *deps_) && ++seen == pos) return i + 1;
        }
        ADD_FAILURE() << "insert position " << pos << " past the visible length";
        return atoms_.size();
    }

    std::size_t index_of(const ID& id) const {
        for (std::size_t i = 0; i < atoms_.size(); ++i) {
            if (atoms_[i].id == id) return i;
        }
        ADD_FAILURE() << "no atom " << id.counter << "@" << id.peer;
        return atoms_.size();
    }

    void insert(IdFull op, std::uint64_t pos, std::uint64_t len) {
        constexpr std::size_t kAfterAll = std::numeric_limits<std::size_t>::max();
        const std::size_t at = insert_index(pos);
        std::optional<ID> left;
        if (at > 0) left = atoms_[at - 1].id;
        std::size_t end = at;
        while (end < atoms_.size() && future(atoms_[end])) ++end;
        std::optional<ID> right;
        std::size_t right_parent = kAfterAll;
        if (end < atoms_.size()) {
            right = atoms_[end].id;
            if (atoms_[end].left == left) right_parent = end;
        }
        std::size_t point = at;
        bool scanning = false;
        std::set<ID> passed;
        for (std::size_t y = at; y < end; ++y) {
            const Atom& a = atoms_[y];
            const bool same_left = a.left == left;
            if (!same_left && (!a.left || passed.count(*a.left) == 0)) break;
            passed.insert(a.id);
            if (same_left) {
                if (a.right == right) {
                    if (a.id.peer > op.peer) break;
                    scanning = false;
                } else {
                    std::size_t parent = kAfterAll;
                    if (a.right) {
                        const std::size_t r = index_of(*a.right);
                        if (r < atoms_.size() && atoms_[r].left == left) parent = r;
                    }
                    if (parent < right_parent) {
                        scanning = true;
                    } else if (parent == right_parent) {
                        if (a.id.peer > op.peer) break;
                        scanning = false;
                    } else {
                        scanning = false;
                    }
                }
            }
            if (!scanning) point = y + 1;
        }
        std::vector<Atom> added;
        for (std::uint64_t k = 0; k < len; ++k) {
            const ID id = op.id().inc(static_cast<std::int32_t>(k));
            added.push_back(Atom{id, k == 0 ? left : std::optional<ID>(op.id().inc(static_cast<std::int32_t>(k) - 1)),
                                 right, {}});
        }
        atoms_.insert(atoms_.begin() + static_cast<std::ptrdiff_t>(point), added.begin(), added.end());
    }

    void remove(ID op, std::uint64_t pos, std::uint64_t len) {
        std::uint64_t seen = 0;
        for (Atom& a : atoms_) {
            if (!visible_in(a, *deps_)) continue;
            if (seen >= pos && seen < pos + len) a.removed_by.push_back(op);
            ++seen;
        }
    }

    std::vector<Atom> atoms_;
    const VersionVector* deps_ = nullptr;
};

// Readable ids in failure messages.
std::string ids_text(const std::vector<ID>& ids) {
    std::string out;
    for (const ID& id : ids) out += fmt::format("{}@{} ", id.counter, id.peer % 1000);
    return out;
}

// Every atom of the rope in order, placeholder left out.
std::vector<ID> rope_order(const SequenceTracker& t) {
    std::vector<ID> out;
    for (const FugueSpan& s : t.rope().spans()) {
        if (s.id.peer == SequenceTracker::kPlaceholderPeer) continue;
        for (std::uint32_t k = 0; k < s.len(); ++k) out.push_back(s.id_at(k));
    }
    return out;
}

// `peers` peers share a short base written by the first, then work apart (learning
// another peer's version only now and then, and never with `apart`), inserting mostly
// at the start, at the end or among the first few atoms, so that many insertions share
// their left origin. Peer numbers are spread so that unsigned order matters.
History crowded_history(std::uint64_t seed, int peers, int op_count, bool apart) {
    static constexpr PeerID kPeers[] = {17, 0x8000000000000005ull, 3, 0xFFFFFFFFFFFFFFFEull, 64};
    std::mt19937_64 rng(seed);
    auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n)(rng); };
    History h;
    NaiveSequence gen;
    std::vector<VersionVector> known(static_cast<std::size_t>(peers));
    std::vector<Lamport> clock(static_cast<std::size_t>(peers), 0);
    std::uint32_t arena = 0;
    auto push = [&](std::size_t p, Op op) {
        const PeerID peer = op.id.peer;
        gen.apply(op);
        known[p].raise_to(peer, op.end());
        clock[p] += static_cast<Lamport>(op.len);
        h.all.raise_to(peer, op.end());
        h.ops.push_back(op);
    };
    // The shared base: 4 atoms by the first peer, known to all.
    {
        Op base;
        base.id = IdFull{kPeers[0], 0, 0};
        base.len = 4;
        base.arena = arena;
        arena += 4;
        push(0, base);
        for (int p = 1; p < peers; ++p) {
            known[static_cast<std::size_t>(p)] = known[0];
            clock[static_cast<std::size_t>(p)] = clock[0];
        }
    }
    for (int i = 0; i < op_count; ++i) {
        const auto p = static_cast<std::size_t>(pick(static_cast<std::uint64_t>(peers) - 1));
        const PeerID peer = kPeers[p];
        if (pick(15) == 0 && !apart) {
            const auto q = static_cast<std::size_t>(pick(static_cast<std::uint64_t>(peers) - 1));
            known[p].merge(known[q]);
            clock[p] = std::max(clock[p], clock[q]);
        }
        Op op;
        op.deps = known[p];
        op.id = IdFull{peer, clock[p], known[p].get(peer)};
        const std::uint64_t len = gen.visible_len(op.deps);
        const std::uint64_t roll = pick(19);
        if (len == 0 || roll < 15) {
            op.kind = Op::Kind::Insert;
            const std::uint64_t where = pick(9);
            if (where < 4) {
                op.pos = 0;
            } else if (where < 6) {
                op.pos = len;
            } else if (where < 8) {
                op.pos = std::min<std::uint64_t>(len, 1 + pick(2));
            } else {
                op.pos = pick(len);
            }
            op.len = 1 + pick(pick(3) == 0 ? 3 : 0);
            op.arena = arena;
            arena += static_cast<std::uint32_t>(op.len);
        } else if (roll < 18 || len < 2) {
            op.kind = Op::Kind::Delete;
            op.pos = pick(len - 1);
            op.len = 1 + pick(std::min<std::uint64_t>(len - op.pos - 1, 2));
            op.reverse = pick(1) == 0;
            op.target = gen.visible_at(op.deps, op.pos);
        } else {
            op.kind = Op::Kind::Move;
            op.pos = pick(len - 1);
            op.to_pos = pick(len - 1);
            op.target = gen.visible_at(op.deps, op.pos);
        }
        push(p, op);
    }
    return h;
}

TEST(TrackerConcurrentOrder, RopeMatchesAPlainReplicaAtEveryStep) {
    for (int c = 0; c < 60; ++c) {
        SCOPED_TRACE(c);
        const int peers = 3 + c % 3;
        const History h = crowded_history(4200 + static_cast<std::uint64_t>(c), peers, 160, c % 4 == 0);
        std::vector<ID> first;
        for (int r = 0; r < 3; ++r) {
            SCOPED_TRACE(r);
            SequenceTracker t;
            NaiveSequence plain;
            std::size_t step = 0;
            for (std::size_t i : random_causal_order(h, 13 * static_cast<std::uint64_t>(c) + static_cast<std::uint64_t>(r))) {
                t.checkout(h.ops[i].deps, false);
                ASSERT_EQ(ids_text(visible_ids(t)), ids_text(plain.visible(h.ops[i].deps))) << "before step " << step;
                auto res = replay(t, h.ops[i]);
                ASSERT_TRUE(res.has_value()) << res.error().debug();
                plain.apply(h.ops[i]);
                ASSERT_EQ(ids_text(rope_order(t)), ids_text(plain.order())) << "after step " << step;
                ++step;
            }
            t.check_invariants();
            t.checkout(h.all, false);
            ASSERT_EQ(visible_ids(t), plain.visible(h.all));
            if (r == 0) {
                first = visible_ids(t);
            } else {
                ASSERT_EQ(visible_ids(t), first);
            }
        }
    }
}

// Long runs: peers apart for hundreds of ops, each inserting mostly at the start and
// the end, so later insertions are ordered against long runs of concurrent spans.
TEST(TrackerConcurrentOrder, LongConcurrentRunsMatchThePlainReplica) {
    for (int c = 0; c < 6; ++c) {
        SCOPED_TRACE(c);
        const History h = crowded_history(77 + static_cast<std::uint64_t>(c), 3 + c % 2, 700, c % 2 == 0);
        SequenceTracker t;
        NaiveSequence plain;
        for (std::size_t i : random_causal_order(h, static_cast<std::uint64_t>(c))) {
            auto res = replay(t, h.ops[i]);
            ASSERT_TRUE(res.has_value()) << res.error().debug();
            plain.apply(h.ops[i]);
        }
        t.check_invariants();
        ASSERT_EQ(ids_text(rope_order(t)), ids_text(plain.order()));
        t.checkout(h.all, false);
        ASSERT_EQ(visible_ids(t), plain.visible(h.all));
    }
}

}  // namespace
}  // namespace vesk
