/*
 * Tests how two events on one container combine through EventDiff::compose, and how events are
 * cloned, judged empty and numbered. Composing consumes both events and yields either the combined
 * event or, when their kinds differ, the first event handed back as the error. Map events are
 * resolved per key by stamp, so they get a randomised comparison with an ordered std::map, and the
 * sorted entry container beneath them is tested by itself. Sequence events are checked mostly
 * through their lengths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "vesk/containers/event_diff.hpp"

namespace vesk {
namespace {

// The arguments come lamport first, while the stamp is built peer first; callers must not swap the
// two numbers.
ResolvedMapDelta one_key(const char* key, std::int64_t v, Lamport lamport, PeerID peer) {
    ResolvedMapDelta d;
    d.updated.emplace(InternalString(key), ResolvedMapValue{ValueOrChild(VeskValue(v)), IdLp{peer, lamport}});
    return d;
}

// Items differ in nothing but the target's counter, which is therefore enough to recognise them in
// a composed diff.
TreeDiffItem created(Counter c) { return TreeDiffItem{TreeID{1, c}, TreeCreate{std::nullopt, 0, FractionalIndex::default_key()}}; }

TEST(EventDiffCompose, CountersAdd) {
    auto a = EventDiff::compose(EventDiff::counter(1), EventDiff::counter(2));
    ASSERT_TRUE(a.has_value());
    // The result of one composition feeds the next, so the sum 1 + 2 + 4 also shows that a
    // composed event can be composed again.
    auto b = EventDiff::compose(std::move(*a), EventDiff::counter(4));
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(*b->as_counter(), 7.0);
}

TEST(EventDiffCompose, MapKeyKeepsGreaterStampFirstOnTie) {
    struct Case {
        Lamport lamport;
        PeerID peer;
        std::int64_t expect;  // 1: the first stays, 2: the second wins
    };
    // The first entry is stamped lamport 5, peer 1. Lamports are compared before peers: (4, 9)
    // loses despite its higher peer and (6, 0) wins despite its lower one. With equal lamports the
    // peer decides, so (5, 2) wins, and the full tie (5, 1) keeps the first.
    const Case cases[] = {{5, 2, 2}, {5, 1, 1}, {4, 9, 1}, {6, 0, 2}};
    for (const auto& c : cases) {
        auto r = EventDiff::compose(EventDiff(one_key("k", 1, 5, 1)), EventDiff(one_key("k", 2, c.lamport, c.peer)));
        ASSERT_TRUE(r.has_value());
        const auto& entry = r->as_map()->updated.at(InternalString("k"));
        EXPECT_EQ(std::get<VeskValue>(*entry.value), VeskValue(c.expect)) << c.lamport << "/" << c.peer;
    }
}

TEST(EventDiffCompose, MapKeysOfEitherSideAreKept) {
    // The stamps are equal, but the keys differ, so nothing competes and both entries stay.
    auto r = ResolvedMapDelta::compose(one_key("a", 1, 1, 1), one_key("b", 2, 1, 1));
    EXPECT_EQ(r.updated.size(), 2u);
}

// Steps of every size compose to what composing key by key into an ordered map gives:
// keys of either side kept in key order, a shared key won by the greater stamp and by
// the first on a tie.
TEST(EventDiffCompose, StepsOfAnySizeComposeAsKeyByKey) {
    std::mt19937 rng(7);
    // The first delta gets 300 draws, so these sizes make the second empty, far smaller, and
    // larger than the first.
    for (std::size_t second_keys : {0u, 1u, 2u, 3u, 40u, 500u}) {
        std::map<std::string, std::pair<std::int64_t, IdLp>> model;
        ResolvedMapDelta first;
        ResolvedMapDelta second;
        // Writes the same draws into the delta and into the model. The first side must be filled
        // before the second, since the model settles ties in favour of what it already holds.
        auto fill = [&](ResolvedMapDelta& d, std::size_t n, std::int64_t side) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::string key = "k" + std::to_string(rng() % 600);
                // Three peers and four lamports give just 12 different stamps, so ties between the
                // two sides come up often.
                const IdLp stamp{rng() % 3, static_cast<Lamport>(rng() % 4)};
                // When a side draws a key it already has, emplace keeps the earlier entry. The
                // model must skip that draw too, or it would hold a stamp that the delta never
                // had.
                if (!d.updated.emplace(InternalString(key), ResolvedMapValue{ValueOrChild(VeskValue(side)), stamp}).second) {
                    continue;
                }
                auto it = model.find(key);
                // A strictly greater stamp is needed to replace an entry, so on equal stamps the
                // first side stays.
                if (it == model.end() || stamp > it->second.second) model[key] = {side, stamp};
            }
        };
        fill(first, 300, 1);
        fill(second, second_keys, 2);
        const ResolvedMapDelta r = ResolvedMapDelta::compose(std::move(first), std::move(second));
        std::vector<std::tuple<std::string, std::int64_t, IdLp>> got;
        for (const auto& [k, v] : r.updated) {
            got.emplace_back(std::string(k.as_str()), *std::get<VeskValue>(*v.value).as_i64(), v.idlp);
        }
        std::vector<std::tuple<std::string, std::int64_t, IdLp>> want;
        for (const auto& [k, v] : model) want.emplace_back(k, v.first, v.second);
        // Both sides are vectors in iteration order, so this checks the ordering of keys as well
        // as their values and stamps. The order is that of strings, where "k10" comes before "k2".
        EXPECT_EQ(got, want) << second_keys;
    }
}

// Keys stay in key order however they arrive (first key held inline, the rest
// spilled), an existing key is kept by emplace and replaced by insert_or_assign, and a
// moved-from set is empty.
TEST(ResolvedMapEntries, BehavesAsAnOrderedMap) {
    // The number serves both as value and as lamport, so a later look at the stamp tells which
    // call's entry is stored.
    auto value = [](std::int64_t v) { return ResolvedMapValue{ValueOrChild(VeskValue(v)), IdLp{1, static_cast<Lamport>(v)}}; };
    // Renders each entry as its key followed by its value, in iteration order. The value is the
    // index at which the key was offered.
    auto keys_of = [](const ResolvedMapEntries& e) {
        std::string out;
        for (const auto& [k, v] : e) out += std::string(k.as_str()) + std::to_string(*std::get<VeskValue>(*v.value).as_i64());
        return out;
    };
    struct Case {
        std::vector<const char*> keys;
        const char* want;
    };
    // In the fourth case m, z, a, c arrive as 0, 1, 2, 3 and read back sorted as a2c3m0z1. In the
    // last one the second "b", offered as 1, is refused and "b" keeps 0.
    const Case cases[] = {
        {{}, ""},
        {{"m"}, "m0"},
        {{"m", "a"}, "a1m0"},
        {{"m", "z", "a", "c"}, "a2c3m0z1"},
        {{"b", "b", "a"}, "a2b0"},
    };
    for (const auto& c : cases) {
        ResolvedMapEntries e;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            // Alternate the two ways in: a hinted append must still find its place.
            if (i % 2 == 0) {
                e.emplace(InternalString(c.keys[i]), value(static_cast<std::int64_t>(i)));
            } else {
                e.emplace_hint(e.end(), InternalString(c.keys[i]), value(static_cast<std::int64_t>(i)));
            }
        }
        EXPECT_EQ(keys_of(e), c.want);
        EXPECT_EQ(e.empty(), c.keys.empty());
        // The copy is taken before the move and read after it, which shows that it does not lean
        // on the storage of the source.
        ResolvedMapEntries copy = e;
        ResolvedMapEntries moved = std::move(e);
        EXPECT_TRUE(e.empty());  // NOLINT: a moved-from set is defined to be empty
        EXPECT_EQ(e.begin(), e.end());
        EXPECT_EQ(keys_of(moved), c.want);
        EXPECT_EQ(keys_of(copy), c.want);
    }
    ResolvedMapEntries e;
    // The returned flag says whether the key was new, not whether something was stored:
    // insert_or_assign on an existing key returns false and still puts 3 in place. The refused
    // emplace leaves lamport 1.
    EXPECT_TRUE(e.insert_or_assign(InternalString("k"), value(1)).second);
    EXPECT_FALSE(e.emplace(InternalString("k"), value(2)).second);
    EXPECT_EQ(e.at(InternalString("k")).idlp, (IdLp{1, 1}));
    EXPECT_FALSE(e.insert_or_assign(InternalString("k"), value(3)).second);
    EXPECT_EQ(e.at(InternalString("k")).idlp, (IdLp{1, 3}));
    EXPECT_EQ(e.count(InternalString("k")), 1u);
    EXPECT_EQ(e.find(InternalString("j")), e.end());
    EXPECT_THROW((void)e.at(InternalString("j")), std::out_of_range);
}

TEST(EventDiffCompose, TreeItemsAppend) {
    // The items of the second diff follow those of the first without reordering, so the counters
    // read 1, 2, 3.
    auto r = EventDiff::compose(EventDiff(TreeDiff{{created(1), created(2)}}), EventDiff(TreeDiff{{created(3)}}));
    ASSERT_TRUE(r.has_value());
    const auto& items = r->as_tree()->items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].target.counter, 1);
    EXPECT_EQ(items[1].target.counter, 2);
    EXPECT_EQ(items[2].target.counter, 3);
}

TEST(EventDiffCompose, KindMismatchHandsFirstBack) {
    TextDelta text;
    text.push_insert(StringSlice::owned("hi", 0), TextMeta{});
    // Composing takes the first event away from the caller. On a mismatch it comes back as the
    // error with its content intact, here a text of length 2.
    auto r = EventDiff::compose(EventDiff(std::move(text)), EventDiff(ListDelta{}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), EventDiff::Kind::Text);
    EXPECT_EQ(r.error().as_text()->len(), 2u);
}

TEST(EventDiffCompose, UnknownWithUnknownIsUnknown) {
    auto r = EventDiff::compose(EventDiff(UnknownEvent{}), EventDiff(UnknownEvent{}));
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->is_unknown());
}

TEST(EventDiffCompose, TextDeltasComposeInOrder) {
    TextDelta a;
    a.push_insert(StringSlice::owned("abc", 0), TextMeta{});
    TextDelta b;
    b.push_retain(1, TextMeta{});
    b.push_delete(1);
    // The second delta keeps "a" and deletes the "b" that the first one inserted, leaving "ac",
    // which is 2 long.
    auto r = EventDiff::compose(EventDiff(std::move(a)), EventDiff(std::move(b)));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->as_text()->len(), 2u);
}

// A clone owns its own delta: composing into it leaves the original as it was, and a
// moved event keeps the delta it held.
TEST(EventDiffClone, SequenceDeltasAreCopiedNotShared) {
    auto text_of = [](const char* s) {
        TextDelta d;
        d.push_insert(StringSlice::owned(s, 0), TextMeta{});
        return EventDiff(std::move(d));
    };
    auto text_delete = [](std::uint64_t n) {
        TextDelta d;
        d.push_delete(n);
        return EventDiff(std::move(d));
    };
    auto list_of = [](int n) {
        ListDelta d;
        ListDeltaValue v;
        for (int i = 0; i < n; ++i) v.push_back(VeskValue(std::int64_t{i}));
        d.push_insert(std::move(v), {});
        return EventDiff(std::move(d));
    };
    auto list_delete = [](std::uint64_t n) {
        ListDelta d;
        d.push_delete(n);
        return EventDiff(std::move(d));
    };
    // Works for text and list events only, the two kinds built in this test.
    auto len_of = [](const EventDiff& e) -> std::uint64_t {
        return e.kind() == EventDiff::Kind::Text ? e.as_text()->len() : e.as_list()->len();
    };
    struct Case {
        EventDiff original;
        EventDiff deletes;
        std::uint64_t before, after;
    };
    // The composed length is the original less the deleted part: 3 - 2 and 4 - 3 both give 1.
    Case cases[] = {{text_of("abc"), text_delete(2), 3, 1}, {list_of(4), list_delete(3), 4, 1}};
    for (auto& c : cases) {
        SCOPED_TRACE(to_string(c.original.kind()));
        // The composition works on a clone. If the clone shared its delta with the original, the
        // original would read 1 afterwards instead of its former length.
        auto composed = EventDiff::compose(c.original.clone(), std::move(c.deletes));
        ASSERT_TRUE(composed.has_value());
        EXPECT_EQ(len_of(*composed), c.after);
        EXPECT_EQ(len_of(c.original), c.before);
        EventDiff moved = std::move(c.original);
        EXPECT_EQ(len_of(moved), c.before);
        EXPECT_EQ(moved.clone().kind(), moved.kind());
    }
}

TEST(EventDiffEmpty, Table) {
    // A delta that inserts nothing still counts as a change if it deletes.
    TextDelta deletes_only;
    deletes_only.push_delete(3);
    EXPECT_FALSE(EventDiff(std::move(deletes_only)).is_empty());
    EXPECT_TRUE(EventDiff(TextDelta{}).is_empty());
    EXPECT_TRUE(EventDiff(ListDelta{}).is_empty());
    EXPECT_TRUE(EventDiff(ResolvedMapDelta{}).is_empty());
    EXPECT_TRUE(EventDiff(TreeDiff{}).is_empty());
    EXPECT_TRUE(EventDiff(UnknownEvent{}).is_empty());
    // Counters are judged with a tolerance that lies between these two values, so rounding residue
    // counts as no change. NaN fits no tolerance and must be reported as a change.
    EXPECT_TRUE(EventDiff::counter(1e-17).is_empty());
    EXPECT_FALSE(EventDiff::counter(1e-15).is_empty());
    EXPECT_FALSE(EventDiff::counter(std::numeric_limits<double>::quiet_NaN()).is_empty());
    auto zero = EventDiff::compose(EventDiff::counter(3.5), EventDiff::counter(-3.5));
    ASSERT_TRUE(zero.has_value());
    EXPECT_TRUE(zero->is_empty());
}

// Pins the number of each kind in both directions of use: reordering the enumerators must not
// change a code, and 6, the first number past the last kind, is refused.
TEST(EventDiffKind, CodesArePinned) {
    EXPECT_EQ(EventDiff::to_code(EventDiff::Kind::List), 0);
    EXPECT_EQ(EventDiff::to_code(EventDiff::Kind::Text), 1);
    EXPECT_EQ(EventDiff::to_code(EventDiff::Kind::Map), 2);
    EXPECT_EQ(EventDiff::to_code(EventDiff::Kind::Tree), 3);
    EXPECT_EQ(EventDiff::to_code(EventDiff::Kind::Counter), 4);
    EXPECT_EQ(EventDiff::to_code(EventDiff::Kind::Unknown), 5);
    EXPECT_FALSE(EventDiff::kind_from_code(6).has_value());
    EXPECT_EQ(EventDiff(ListDelta{}).kind(), EventDiff::Kind::List);
    EXPECT_EQ(EventDiff::counter(1).kind(), EventDiff::Kind::Counter);
}

}  // namespace
}  // namespace vesk
