/*
 * Commits small histories and then questions the history cache directly: which map write, element
 * move or element set is the last one visible at a version, and which text pieces a shallow root
 * holds for a span of ids. The usual order is to commit, lock the cache, fill it with
 * ensure_all_caches and then query with a version vector made from frontiers. A shallow-root
 * source has to be attached before filling or querying. Answers are checked against stamps worked
 * out by hand or, in the random test, against a plain scan of all writes. The lock is let go
 * before further commits, since commits also feed a filled cache.
 */
#include "vesk/history/diff_calc/history_cache.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "diff_calc_test_util.hpp"

namespace vesk::testutil {
namespace {

VeskValue i64(std::int64_t v) { return VeskValue(v); }

// The reader is made anew for each call from the log's change store and arena. Tests that fill the
// cache from a shallow root pass true.
struct CacheFixture {
    History h;
    HistoryCache::Reader reader(bool shallow = false) {
        return HistoryCache::Reader{h.log->change_store(), *h.log->arena(), shallow};
    }
};

TEST(HistoryCacheMaps, LastVisibleWriteWithItsStamp) {
    CacheFixture f;
    History& h = f.h;
    // A and B write "k" at the same Lamport; A writes "j" then deletes it.
    const ID a = h.commit(A, {h.set("k", i64(1)), h.set("j", i64(5))});
    const ID b = h.commit(B, {h.set("k", i64(2))});
    // Depends on a alone, whose two ops took counters and Lamports 0 and 1, so this delete gets 2
    // for both and stays concurrent with B's write.
    const ID a2 = h.commit(A, Frontiers(a), {h.set("j", std::nullopt)});
    auto cache = h.log->history_cache().lock();
    ASSERT_TRUE(cache->ensure_all_caches(f.reader()).has_value());

    auto both = cache->map_entries_at(f.reader(), h.map, h.vv_of(fr({a2, b})));
    ASSERT_TRUE(both.has_value());
    // Equal Lamports: the greater peer is the last write.
    EXPECT_EQ(both->at("k").value, std::optional<VeskValue>(i64(2)));
    EXPECT_EQ(both->at("k").stamp, (IdLp{B, 0}));
    // A deleting write is the answer, with no value.
    EXPECT_FALSE(both->at("j").value.has_value());
    EXPECT_EQ(both->at("j").stamp, (IdLp{A, 2}));

    // A version holding only the earlier write returns it.
    auto early = cache->map_entries_at(f.reader(), h.map, h.vv_of(Frontiers(a)));
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(early->at("k").value, std::optional<VeskValue>(i64(1)));
    // The later delete lies outside this version, so the older value of j shows again.
    EXPECT_EQ(early->at("j").value, std::optional<VeskValue>(i64(5)));
    EXPECT_EQ(early->at("k").stamp, (IdLp{A, 0}));

    // Nothing is visible at the empty version without a shallow root.
    auto none = cache->map_entries_at(f.reader(), h.map, VersionVector());
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(HistoryCacheMaps, SeededEntriesAreVisibleEverywhere) {
    CacheFixture f;
    History& h = f.h;
    auto src = std::make_shared<FakeShallowRoot>();
    src->held = {h.map};
    // A seeded entry without a value is a deletion the root remembers. It still counts as an
    // entry, hence the size of 2 below.
    src->maps[h.map.raw()] = {ShallowMapEntry{"old", i64(9), IdLp{D, 3}}, ShallowMapEntry{"dead", std::nullopt, IdLp{D, 4}}};
    const ID a = h.commit(A, {h.set("old", i64(1))});
    auto cache = h.log->history_cache().lock();
    // Must come before the fill, which reads the seeded entries from this source.
    cache->set_shallow_root_source(src);
    ASSERT_TRUE(cache->ensure_all_caches(f.reader(true)).has_value());
    // The version vector is empty, so both results can come only from the shallow root.
    auto empty = cache->map_entries_at(f.reader(true), h.map, VersionVector());
    ASSERT_TRUE(empty.has_value());
    ASSERT_EQ(empty->size(), 2u);
    EXPECT_EQ(empty->at("old").value, std::optional<VeskValue>(i64(9)));
    EXPECT_FALSE(empty->at("dead").value.has_value());
    auto later = cache->map_entries_at(f.reader(true), h.map, h.vv_of(Frontiers(a)));
    ASSERT_TRUE(later.has_value());
    // A's write (Lamport 0) is older than the seeded one (Lamport 3).
    EXPECT_EQ(later->at("old").value, std::optional<VeskValue>(i64(9)));
}

TEST(HistoryCacheMaps, AFailingShallowRootReadIsPassedOnAndLeavesNoPart) {
    CacheFixture f;
    auto src = std::make_shared<FakeShallowRoot>();
    src->fail = true;
    auto cache = f.h.log->history_cache().lock();
    cache->set_shallow_root_source(src);
    auto r = cache->ensure_all_caches(f.reader(true));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VeskError::Kind::DecodeError);
    // The cache must still report no data, so that a failed fill cannot pass for a finished one.
    EXPECT_FALSE(cache->has_data());
}

TEST(HistoryCacheMaps, RecordingAChangeTwiceChangesNothing) {
    CacheFixture f;
    History& h = f.h;
    h.commit(A, {h.set("k", i64(1)), h.set("j", i64(2))});
    auto cache = h.log->history_cache().lock();
    ASSERT_TRUE(cache->ensure_all_caches(f.reader()).has_value());
    const std::size_t before = *cache->map_write_count();
    // Starts at A's counter 0, the same id as the write of k already recorded, so it has to be
    // recognised as known and not counted again.
    CrdtChange again = make_change(ID{A, 0}, 0, Frontiers(), 0, {});
    again.ops.push_back(h.set("k", i64(1)));
    ASSERT_TRUE(cache->record_change(again).has_value());
    EXPECT_EQ(*cache->map_write_count(), before);
}

TEST(HistoryCacheMaps, NewChangesAreRecordedOnceTheCacheHoldsData) {
    CacheFixture f;
    History& h = f.h;
    h.commit(A, {h.set("k", i64(1))});
    {
        // The inner block releases the lock before the next commit, which has to reach this same
        // cache. No second fill follows, so the count of 2 shows that the commit itself recorded
        // the write.
        auto cache = h.log->history_cache().lock();
        ASSERT_TRUE(cache->ensure_all_caches(f.reader()).has_value());
        EXPECT_EQ(*cache->map_write_count(), 1u);
    }
    h.commit(B, {h.set("k", i64(2))});
    auto cache = h.log->history_cache().lock();
    EXPECT_EQ(*cache->map_write_count(), 2u);
}

// Keys first written in an order unlike key order, by three peers with concurrent
// changes, and queried between batches of recording, so that keys recorded after a
// query join the ones already ordered: every query must name exactly the keys whose
// last visible write differs, in key order, with the values a scan of all writes gives.
TEST(HistoryCacheMaps, ChangedKeysMatchAScanOfAllWritesAcrossBatches) {
    CacheFixture f;
    History& h = f.h;
    // The reference model: one row per map write, with a missing value for a deletion.
    struct Write {
        std::string key;
        PeerID peer;
        Lamport lamport;
        Counter counter;
        std::optional<VeskValue> value;
    };
    std::vector<Write> writes;
    std::vector<Frontiers> versions{Frontiers()};
    std::mt19937 rng(11);
    const PeerID peers[] = {A, B, C};
    Frontiers heads[3];
    // Finds the visible write with the greatest stamp by scanning every row, or null if there is
    // none. The result points into writes, so it holds only until the next push_back; the queries
    // run after a batch has added all its rows.
    auto last_at = [&](const std::string& key, const VersionVector& vv) -> const Write* {
        const Write* best = nullptr;
        for (const Write& w : writes) {
            if (w.key != key || !vv.includes(ID{w.peer, w.counter})) continue;
            if (best == nullptr || IdLp{w.peer, w.lamport} > IdLp{best->peer, best->lamport}) best = &w;
        }
        return best;
    };
    for (int batch = 0; batch < 6; ++batch) {
        for (int step = 0; step < 12; ++step) {
            const int p = static_cast<int>(rng() % 3);
            // Now and then a peer catches up with another's head.
            Frontiers deps = heads[p];
            if (rng() % 3 == 0) {
                std::vector<ID> ids = deps.ids();
                for (ID id : heads[rng() % 3].ids()) ids.push_back(id);
                // Joins both sets of heads and reduces them; if that gives no result, the peer
                // goes on from its own head. Picking itself as the other peer changes nothing.
                deps = h.log->shrink_frontiers(Frontiers::from_ids(ids)).value_or(deps);
            }
            const Counter first = h.log->vv().get(peers[p]);
            // Depends on the final deps, so it must follow the catch-up, and it must precede the
            // commit to match the numbers the ops receive.
            const Lamport lamport = h.log->next_lamport(deps).value_or(0);
            std::vector<CrdtOp> ops;
            for (int k = 0; k < 2; ++k) {
                // The key range grows from 8 keys in batch 0 to 38 in batch 5, so later batches
                // bring keys the cache has not yet ordered. Both ops of a change may hit the same
                // key; the second then wins by its higher Lamport.
                std::string key = "k" + std::to_string(rng() % (8 + 6 * static_cast<unsigned>(batch)));
                std::optional<VeskValue> value;
                // One write in five is a deletion, and only four values exist, so different writes
                // often carry equal values.
                if (rng() % 5 != 0) value = i64(static_cast<std::int64_t>(rng() % 4));
                writes.push_back(Write{key, peers[p], lamport + static_cast<Lamport>(k), first + k, value});
                ops.push_back(h.set(key, std::move(value)));
            }
            heads[p] = Frontiers(h.commit(peers[p], deps, std::move(ops)));
            versions.push_back(heads[p]);
        }
        std::vector<ID> all;
        for (const Frontiers& head : heads) {
            for (ID id : head.ids()) all.push_back(id);
        }
        // Adds a version that joins the heads of all three peers, where concurrent writes to a key
        // compete.
        versions.push_back(h.log->shrink_frontiers(Frontiers::from_ids(all)).value_or(Frontiers()));
        auto cache = h.log->history_cache().lock();
        ASSERT_TRUE(cache->ensure_all_caches(f.reader()).has_value());
        for (int q = 0; q < 8; ++q) {
            const VersionVector from = h.vv_of(versions[rng() % versions.size()]);
            const VersionVector to = h.vv_of(versions[rng() % versions.size()]);
            auto got = cache->map_changes_between(f.reader(), h.map, from, to);
            ASSERT_TRUE(got.has_value());
            std::set<std::string> keys;
            // The set sorts keys as strings, so k10 comes before k2; the cache's answer must
            // follow the same order.
            for (const Write& w : writes) keys.insert(w.key);
            std::vector<std::string> expected_keys;
            for (const std::string& key : keys) {
                // Compares addresses, so it asks whether the write is the same, not the value. Two
                // writes of 3 count as a change, and so does a key visible on one side only.
                if (last_at(key, from) != last_at(key, to)) expected_keys.push_back(key);
            }
            ASSERT_EQ(got->size(), expected_keys.size()) << "batch " << batch;
            for (std::size_t i = 0; i < got->size(); ++i) {
                const MapKeyChange& c = (*got)[i];
                ASSERT_EQ(std::string(c.key.as_str()), expected_keys[i]);
                const Write* at_from = last_at(expected_keys[i], from);
                const Write* at_to = last_at(expected_keys[i], to);
                for (auto [side, want] : {std::pair{&c.from, at_from}, std::pair{&c.to, at_to}}) {
                    // A side is empty only when no write is visible there. A visible deletion is
                    // present, with a stamp but no value.
                    ASSERT_EQ(side->has_value(), want != nullptr);
                    if (want == nullptr) continue;
                    EXPECT_EQ((*side)->value, want->value);
                    EXPECT_EQ((*side)->stamp, (IdLp{want->peer, want->lamport}));
                }
            }
            auto at = cache->map_entries_at(f.reader(), h.map, to);
            ASSERT_TRUE(at.has_value());
            std::size_t visible = 0;
            for (const std::string& key : keys) {
                const Write* want = last_at(key, to);
                if (want == nullptr) continue;
                ++visible;
                ASSERT_TRUE(at->contains(key)) << key;
                EXPECT_EQ(at->at(key).value, want->value);
            }
            // The loop finds missing keys; comparing the sizes also rules out extra ones.
            EXPECT_EQ(at->size(), visible);
        }
    }
}

TEST(HistoryCacheElements, PlacementsAndValuesAtAVersion) {
    CacheFixture f;
    History& h = f.h;
    // Two elements inserted by A (element ids L0@A, L1@A), a move of the first by B
    // and a set of the second by B.
    const ID a = h.commit(A, {h.doc.list_insert(0, h.mlist, {i64(10), i64(11)}, 0)});
    // A's inserts took Lamports 0 and 1, so B's move gets Lamport 2 with counter 0, and the set
    // gets Lamport 3 with counter 1.
    const ID b = h.commit(B, Frontiers(a), {h.move(0, IdLp{A, 0}, 1), h.mset(IdLp{A, 1}, i64(99))});
    auto cache = h.log->history_cache().lock();
    ASSERT_TRUE(cache->ensure_all_caches(f.reader()).has_value());
    // The largest Lamport there is, so no write in this history lies beyond it.
    constexpr Lamport kAny = ~Lamport{0};
    const VersionVector va = h.vv_of(Frontiers(a));
    const VersionVector vb = h.vv_of(Frontiers(b));

    // Never moved: its own id when visible, none otherwise.
    auto own = cache->last_move_at(f.reader(), IdLp{A, 1}, vb, kAny);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(*own, std::optional<IdFull>(IdFull{A, 1, 1}));
    auto unseen = cache->last_move_at(f.reader(), IdLp{A, 1}, VersionVector(), kAny);
    // The lookup succeeds with an empty answer: an element not yet visible is no error.
    ASSERT_TRUE(unseen.has_value());
    EXPECT_FALSE(unseen->has_value());
    // Moved by B: B's move at vb, the insert at va.
    auto moved = cache->last_move_at(f.reader(), IdLp{A, 0}, vb, kAny);
    ASSERT_TRUE(moved.has_value() && moved->has_value());
    // The fields are peer, Lamport and counter, so this is B's first op at Lamport 2.
    EXPECT_EQ(**moved, (IdFull{B, 2, 0}));
    auto before = cache->last_move_at(f.reader(), IdLp{A, 0}, va, kAny);
    ASSERT_TRUE(before.has_value() && before->has_value());
    EXPECT_EQ(**before, (IdFull{A, 0, 0}));

    // Never set: the insert's value. Set by B: B's value and stamp.
    auto v0 = cache->last_set_at(f.reader(), IdLp{A, 0}, vb, kAny);
    ASSERT_TRUE(v0.has_value());
    EXPECT_EQ(v0->value, i64(10));
    EXPECT_EQ(v0->value_id, (IdLp{A, 0}));
    auto v1 = cache->last_set_at(f.reader(), IdLp{A, 1}, vb, kAny);
    ASSERT_TRUE(v1.has_value());
    EXPECT_EQ(v1->value, i64(99));
    EXPECT_EQ(v1->value_id, (IdLp{B, 3}));
    auto v1a = cache->last_set_at(f.reader(), IdLp{A, 1}, va, kAny);
    ASSERT_TRUE(v1a.has_value());
    // B's set is outside va, so the value given at the insert is still the answer.
    EXPECT_EQ(v1a->value, i64(11));
}

TEST(HistoryCacheText, PiecesOfASpanFromTheShallowRoot) {
    CacheFixture f;
    History& h = f.h;
    auto src = std::make_shared<FakeShallowRoot>();
    auto make_text = [](std::string_view s, IdFull id) {
        return RichtextElement(TextChunk::make(BytesSlice::from_bytes(ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())), id));
    };
    const StyleOpRef bold = make_style_op(30, C, 120, "bold", VeskValue(true), TextStyleInfo{});
    // Ten characters cover C's counters 100 to 109 and the style anchors 120 and 121. The last
    // piece has counter 105 too, but under peer D, so a lookup that ignored the peer would wrongly
    // return it.
    src->texts[h.text.raw()] = {make_text("0123456789", IdFull{C, 100, 100}),
                                RichtextElement(StyleAnchor{bold, AnchorType::Start}),
                                RichtextElement(StyleAnchor{bold, AnchorType::End}),
                                make_text("zz", IdFull{D, 0, 105})};
    auto cache = h.log->history_cache().lock();
    cache->set_shallow_root_source(src);

    // The span starts inside the piece, so the first five characters are cut off and the id moves
    // along to 105. It stops before 120, which leaves out the start anchor. This query needs no
    // earlier fill.
    auto mid = cache->text_chunks_in(h.text, IdSpan{C, CounterRange{105, 120}});
    ASSERT_TRUE(mid.has_value());
    ASSERT_EQ(mid->size(), 1u);
    ASSERT_NE((*mid)[0].text(), nullptr);
    EXPECT_EQ((*mid)[0].text()->str(), "56789");
    EXPECT_EQ((*mid)[0].text()->id.counter, 105);

    auto other = cache->text_chunks_in(h.text, IdSpan{B, CounterRange{0, 200}});
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(other->empty());

    // The end anchor of a style started at 120 covers [121, 122).
    auto end_only = cache->text_chunks_in(h.text, IdSpan{C, CounterRange{121, 122}});
    ASSERT_TRUE(end_only.has_value());
    ASSERT_EQ(end_only->size(), 1u);
    ASSERT_NE((*end_only)[0].anchor(), nullptr);
    EXPECT_FALSE((*end_only)[0].anchor()->is_start());

    // Spans the whole of C's part: the text and both anchors come back in document order, the gap
    // from 110 to 119 yields nothing, and D's piece stays out.
    auto all = cache->text_chunks_in(h.text, IdSpan{C, CounterRange{100, 122}});
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 3u);
    EXPECT_TRUE((*all)[1].anchor()->is_start());
}

}  // namespace
}  // namespace vesk::testutil
