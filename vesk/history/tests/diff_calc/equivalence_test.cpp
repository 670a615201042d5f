// Properties of whole computations on seeded random histories: applying the diff from
// one version to another to the state at the first gives the state at the second, and
// the rich-text delta built from ops in a linear pass equals the one read off a tracker.
#include <gtest/gtest.h>

#include <cmath>

#include "diff_calc_test_util.hpp"
#include "vesk/containers/doc_access.hpp"
#include "vesk/containers/movable_list/state.hpp"

namespace vesk::testutil {
namespace {

// Xorshift never leaves state zero, so the seed must not be zero; both tests mix the loop seed,
// which starts at 1, into a non-zero value. Each call advances the state, even for n == 0, so
// adding or removing one draw changes the whole history that follows.
struct Rng {
    std::uint64_t x;
    std::uint64_t operator()(std::uint64_t n) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return n == 0 ? 0 : x % n;
    }
};

// What every container holds at one version, rebuilt from diffs only.
struct Model {
    std::map<std::string, VeskValue> map;
    double counter = 0.0;
    // Ids are kept beside the values because a delete op must name the element it removes, and
    // step() takes that id from here.
    std::vector<std::pair<VeskValue, ID>> list;
    std::vector<std::pair<char, ID>> text;
    MovableListState mlist;

    explicit Model(ContainerIdx ml) : mlist(ml) {}

    std::string text_string() const {
        std::string s;
        for (const auto& [c, id] : text) s.push_back(c);
        return s;
    }
};

// Rebuilds the list in one pass. The cursor at walks the old list: retain copies and advances,
// delete only advances, insert appends without moving it. On [x, y, z], retain 1, delete 1, insert
// w gives [x, w], and the untouched tail z is copied last.
void apply_list(Model& m, const ListRawDelta& d, const DocArena& arena) {
    std::vector<std::pair<VeskValue, ID>> out;
    std::size_t at = 0;
    for (const auto& item : d.items()) {
        if (const auto* r = std::get_if<ListRawRetain>(&item)) {
            // The checked at() makes a retain that runs past the old list throw instead of reading
            // out of bounds.
            for (std::uint64_t i = 0; i < r->n; ++i) out.push_back(m.list.at(at++));
        } else if (const auto* del = std::get_if<ListRawDeleteItem>(&item)) {
            at += del->n;
        } else {
            const auto& ins = std::get<ListRawInsert>(item).slice;
            if (const auto* range = std::get_if<SliceRange>(&ins.values)) {
                auto values = arena.get_values(range->start, range->end);
                // A failed assertion returns from this function only, before m.list is replaced,
                // so callers have to look at HasFatalFailure().
                ASSERT_TRUE(values.has_value());
                for (std::size_t k = 0; k < values->size(); ++k) {
                    // A run of values carries only the id of its first one; the others follow by
                    // counter, so a run starting at counter 7 gives 7, 8, 9.
                    out.emplace_back((*values)[k], ID{ins.id.peer, ins.id.counter + static_cast<Counter>(k)});
                }
            } else {
                out.emplace_back(std::get<VeskValue>(ins.values), ID{ins.id.peer, ins.id.counter});
            }
        }
    }
    while (at < m.list.size()) out.push_back(m.list[at++]);
    m.list = std::move(out);
}

// Works like the list version, except that one item may both insert and delete. The model holds
// one entry per char, which matches the delta's lengths because the histories insert only the
// letters a to z.
void apply_text(Model& m, const RichtextRawDelta& d) {
    std::vector<std::pair<char, ID>> out;
    std::size_t at = 0;
    for (const auto& item : d.items()) {
        if (item.retain) {
            for (std::uint64_t i = 0; i < item.len; ++i) out.push_back(m.text.at(at++));
            continue;
        }
        if (const TextChunk* t = item.value.text()) {
            const std::string_view s = t->str();
            for (std::size_t k = 0; k < s.size(); ++k) {
                out.emplace_back(s[k], ID{t->id.peer, t->id.counter + static_cast<Counter>(k)});
            }
        }
        // The inserted text goes in ahead of the entries skipped here, so a replacement lands
        // where the deleted text stood.
        at += item.delete_len;
    }
    while (at < m.text.size()) out.push_back(m.text[at++]);
    m.text = std::move(out);
}

// Brings the model from the version the diff starts at to the one it ends at. The model must
// already hold the starting state, since list, text and counter diffs are relative to it.
void apply(Model& m, const DiffCalcResult& r, History& h) {
    DocAccess access{*h.doc.arena, DocWeak()};
    for (const auto& e : r.entries) {
        ASSERT_TRUE(e.diff.has_value());
        const ContainerDiff& d = *e.diff;
        switch (d.kind()) {
            case ContainerDiffKind::Map:
                for (const auto& [k, ch] : d.as_map()->updated) {
                    const MapValue* v = std::get_if<MapValue>(&ch);
                    // Both a change that holds no MapValue and a MapValue without a value, which
                    // is a deletion, mean that the key is absent at the target.
                    if (v == nullptr || !v->value.has_value()) {
                        m.map.erase(std::string(k.as_str()));
                    } else {
                        m.map.insert_or_assign(std::string(k.as_str()), *v->value);
                    }
                }
                break;
            case ContainerDiffKind::Counter: m.counter += d.as_counter()->amount; break;
            case ContainerDiffKind::ListRaw: apply_list(m, *d.as_list(), *h.doc.arena); break;
            case ContainerDiffKind::RichtextRaw: apply_text(m, *d.as_richtext()); break;
            case ContainerDiffKind::MovableList: {
                // The movable list goes through the real state class rather than a model of its
                // own, so the diff mode is handed on with the diff.
                auto applied = m.mlist.apply_diff_and_convert(*d.as_movable_list(), access, e.mode);
                ASSERT_TRUE(applied.has_value()) << applied.error().debug() << "\n" << debug_string(d);
                break;
            }
            default: FAIL() << "unexpected kind " << to_string(d.kind());
        }
    }
}

// Equal sizes plus a lookup of each key of a in b are enough to show that the two maps are equal.
// For text only the characters are compared, not their ids.
void expect_same(const Model& a, const Model& b, const std::string& what) {
    EXPECT_EQ(a.map.size(), b.map.size()) << what;
    for (const auto& [k, v] : a.map) {
        auto it = b.map.find(k);
        EXPECT_TRUE(it != b.map.end() && it->second == v) << what << " key " << k;
    }
    // Counter ops add whole numbers from -10 to 10, so a single missed non-zero op shifts the sum
    // by at least 1, far beyond this tolerance.
    EXPECT_NEAR(a.counter, b.counter, 1e-9) << what;
    ASSERT_EQ(a.list.size(), b.list.size()) << what;
    for (std::size_t i = 0; i < a.list.size(); ++i) {
        EXPECT_TRUE(a.list[i].first == b.list[i].first) << what << " list " << i;
        EXPECT_EQ(a.list[i].second, b.list[i].second) << what << " list id " << i;
    }
    EXPECT_EQ(a.text_string(), b.text_string()) << what;
    EXPECT_EQ(a.mlist.get_value(), b.mlist.get_value()) << what;
}

// Grows a branching history one change at a time. It remembers versions to branch from or check
// out, and the ids of the movable-list elements inserted so far, whichever branch they are on.
struct RandomHistory {
    History h;
    Rng rng;
    // Starting with the empty version means that a random pick has something to choose from, and
    // that checkouts from and to the empty document also occur.
    std::vector<Frontiers> versions{Frontiers()};
    std::vector<IdLp> elements;

    explicit RandomHistory(std::uint64_t seed) : rng{seed * 0x9E3779B97F4A7C15ull + 1} {}

    // The state comes from a diff against the empty version, so the checkout test compares two
    // routes to a target: directly from empty, and from empty through another version.
    Model state_at(const Frontiers& f) {
        Model m(h.mlist);
        auto r = h.diff_ok(Frontiers(), f);
        apply(m, r, h);
        return m;
    }

    void step() {
        const PeerID peer = 1 + rng(3);
        // One time in three the change builds on a recorded version instead of the current
        // frontiers, which is what creates concurrent branches.
        Frontiers deps = rng(3) == 0 ? versions[rng(versions.size())] : h.log->frontiers();
        // Positions and ids for the new ops must be valid at deps, not at the newest version, so
        // the state is rebuilt there first.
        Model m = state_at(deps);
        std::vector<CrdtOp> ops;
        // The drawn kind is certain to produce an op, so a change is never empty; each other kind
        // joins with a chance of one in four. A container gets at most one op per step, so
        // positions read from m need no adjusting for earlier ops in the same change.
        const int which = static_cast<int>(rng(5));
        if (which == 0 || rng(4) == 0) {
            const std::string key(1, static_cast<char>('a' + rng(5)));
            if (rng(4) == 0) {
                ops.push_back(h.set(key, std::nullopt));
            } else {
                ops.push_back(h.set(key, VeskValue(static_cast<std::int64_t>(rng(100)))));
            }
        }
        if (which == 1 || rng(4) == 0) ops.push_back(h.add(static_cast<double>(rng(21)) - 10.0));
        if (which == 2 || rng(4) == 0) {
            if (!m.list.empty() && rng(3) == 0) {
                const std::size_t pos = rng(m.list.size());
                ops.push_back(h.del(h.list, static_cast<std::int64_t>(pos), 1, m.list[pos].second));
            } else {
                VeskValueList vals;
                for (std::uint64_t i = 0, n = 1 + rng(3); i < n; ++i) vals.push_back(VeskValue(static_cast<std::int64_t>(rng(1000))));
                // The extra 1 allows the position just past the end, so appending is covered and
                // an empty list still has position 0.
                ops.push_back(h.ins_list(rng(m.list.size() + 1), std::move(vals)));
            }
        }
        if (which == 3 || rng(4) == 0) {
            if (!m.text.empty() && rng(3) == 0) {
                const std::size_t pos = rng(m.text.size());
                ops.push_back(h.del(h.text, static_cast<std::int64_t>(pos), 1, m.text[pos].second));
            } else {
                std::string s;
                for (std::uint64_t i = 0, n = 1 + rng(4); i < n; ++i) s.push_back(static_cast<char>('a' + rng(26)));
                ops.push_back(h.ins_text(static_cast<std::uint32_t>(rng(m.text.size() + 1)), s));
            }
        }
        if (which == 4 || rng(4) == 0) {
            std::vector<IdLp> live;
            for (IdLp e : elements) {
                // An element inserted on a branch that deps does not include is missing from this
                // state, and setting it would refer to something the change has not seen.
                if (m.mlist.element(CompactIdLp(e)) != nullptr) live.push_back(e);
            }
            if (!live.empty() && rng(2) == 0) {
                ops.push_back(h.mset(live[rng(live.size())], VeskValue(static_cast<std::int64_t>(rng(1000)))));
            } else {
                // Position 0 is valid at any length, so the movable list's length need not be
                // known.
                ops.push_back(h.doc.list_insert(0, h.mlist, {VeskValue(static_cast<std::int64_t>(rng(1000)))}, 0));
            }
        }
        // Element ids of movable-list inserts: the op's Lamport.
        const Counter first = h.log->vv().get(peer);
        // Like the counter above, this has to be read before the commit, which uses up these
        // numbers.
        auto lamport = h.log->next_lamport(deps);
        ASSERT_TRUE(lamport.has_value());
        Counter c = first;
        for (const CrdtOp& op : ops) {
            if (op.container == h.mlist && op.content.as_list()->get_if<ListOp::Insert>() != nullptr) {
                elements.push_back(IdLp{peer, *lamport + static_cast<Lamport>(c - first)});
            }
            // Counter and Lamport advance together, one per atom. With Lamport 7 at the start, a
            // map set and a two-value list insert before the movable-list insert give its element
            // Lamport 10.
            c += static_cast<Counter>(op.atom_len());
        }
        const ID last = h.commit(peer, deps, std::move(ops));
        Frontiers next = deps;
        next.push(last);
        // Two versions are recorded: everything known so far, possibly with several heads, and
        // this change alone with what it depends on.
        versions.push_back(h.log->frontiers());
        versions.push_back(Frontiers(last));
    }
};

TEST(DiffEquivalence, CheckoutBetweenRandomVersionsReachesTheTargetState) {
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        RandomHistory rh(seed);
        for (int i = 0; i < 40; ++i) {
            rh.step();
            // An assertion that fails inside step() ends only step(), so the loop has to stop
            // itself.
            if (HasFatalFailure()) return;
        }
        // This calculator lives through all the pairs of one seed, so whatever it keeps from an
        // earlier pair must not disturb a later one. The other mode gets a new calculator each
        // time.
        DiffCalculator retained(RetainMode::Retained);
        for (int k = 0; k < 25; ++k) {
            // The two picks are independent, so a checkout can go forwards, backwards, across
            // branches or nowhere.
            const Frontiers& v1 = rh.versions[rh.rng(rh.versions.size())];
            const Frontiers& v2 = rh.versions[rh.rng(rh.versions.size())];
            const Model want = rh.state_at(v2);
            for (RetainMode mode : {RetainMode::Once, RetainMode::Retained}) {
                // Rebuilt for each mode, because applying the diff changes the model.
                Model got = rh.state_at(v1);
                DiffCalculator once(RetainMode::Once);
                DiffCalculator& calc = mode == RetainMode::Once ? once : retained;
                auto r = rh.h.diff(calc, v1, v2);
                ASSERT_TRUE(r.has_value()) << r.error().debug();
                apply(got, *r, rh.h);
                expect_same(got, want, "seed " + std::to_string(seed) + " pair " + std::to_string(k) +
                                           (mode == RetainMode::Once ? " once" : " retained"));
                if (HasFatalFailure()) return;
            }
        }
    }
}

// One peer commits a chain in which each change depends on the one before. A plain string follows
// along as the expected text, with ids holding the id of each character at the same index.
TEST(DiffEquivalence, LinearTextDeltaEqualsTheTrackerDelta) {
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        History h;
        Rng rng{seed * 7919};
        std::string model;
        // The leading empty text shifts the indexes by one: the text after versions[i] is texts[i
        // + 1].
        std::vector<std::string> texts{""};
        std::vector<ID> versions;
        std::vector<std::pair<char, ID>> ids;
        Frontiers at;
        for (int i = 0; i < 60; ++i) {
            std::vector<CrdtOp> ops;
            if (!model.empty() && rng(3) == 0) {
                const std::size_t pos = rng(model.size());
                ops.push_back(h.del(h.text, static_cast<std::int64_t>(pos), 1, ids[pos].second));
                model.erase(pos, 1);
                ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(pos));
            } else {
                std::string s;
                for (std::uint64_t k = 0, n = 1 + rng(5); k < n; ++k) s.push_back(static_cast<char>('a' + rng(26)));
                const std::size_t pos = rng(model.size() + 1);
                ops.push_back(h.ins_text(static_cast<std::uint32_t>(pos), s));
                // Read before the commit; as the change holds this op alone, its first character
                // gets exactly this counter.
                const Counter first = h.log->vv().get(A);
                model.insert(pos, s);
                for (std::size_t k = 0; k < s.size(); ++k) {
                    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(pos + k),
                               std::make_pair(s[k], ID{A, first + static_cast<Counter>(k)}));
                }
            }
            const ID last = h.commit(A, at, std::move(ops));
            at = Frontiers(last);
            versions.push_back(last);
            texts.push_back(model);
        }
        for (int k = 0; k < 20; ++k) {
            std::size_t i = rng(versions.size());
            std::size_t j = rng(versions.size());
            // The earlier version must come first, so that the target contains the start and the
            // linear pass applies.
            if (i > j) std::swap(i, j);
            if (i == j) continue;
            const Frontiers from(versions[i]);
            const Frontiers to(versions[j]);
            auto linear = h.diff_ok(from, to);
            // Without this check the test could end up comparing the tracker's delta with itself.
            ASSERT_EQ(linear.mode, DiffMode::Linear);
            auto tracked = h.diff_ok(from, to, RetainMode::Retained);
            const auto* le = entry_for(linear, h.text);
            const auto* te = entry_for(tracked, h.text);
            const std::string base = texts[i + 1];
            // A missing entry means the text did not change, so the base stands. The qualified
            // name reaches the helper that works on a string, not the one above that takes a
            // Model.
            const std::string lin = le ? testutil::apply_text(base, *le->diff->as_richtext()) : base;
            const std::string trk = te ? testutil::apply_text(base, *te->diff->as_richtext()) : base;
            EXPECT_EQ(lin, texts[j + 1]) << "seed " << seed;
            EXPECT_EQ(trk, texts[j + 1]) << "seed " << seed;
        }
    }
}

}  // namespace
}  // namespace vesk::testutil
