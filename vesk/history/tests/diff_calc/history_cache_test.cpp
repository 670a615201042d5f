#include "vesk/history/diff_calc/history_cache.hpp"

#include <gtest/gtest.h>

#include "diff_calc_test_util.hpp"

namespace vesk::testutil {
namespace {

VeskValue i64(std::int64_t v) { return VeskValue(v); }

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
    src->maps[h.map.raw()] = {ShallowMapEntry{"old", i64(9), IdLp{D, 3}}, ShallowMapEntry{"dead", std::nullopt, IdLp{D, 4}}};
    const ID a = h.commit(A, {h.set("old", i64(1))});
    auto cache = h.log->history_cache().lock();
    cache->set_shallow_root_source(src);
    ASSERT_TRUE(cache->ensure_all_caches(f.reader(true)).has_value());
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
    EXPECT_FALSE(cache->has_data());
}

TEST(HistoryCacheMaps, RecordingAChangeTwiceChangesNothing) {
    CacheFixture f;
    History& h = f.h;
    h.commit(A, {h.set("k", i64(1)), h.set("j", i64(2))});
    auto cache = h.log->history_cache().lock();
    ASSERT_TRUE(cache->ensure_all_caches(f.reader()).has_value());
    const std::size_t before = cache->map_entries()->size();
    CrdtChange again = make_change(ID{A, 0}, 0, Frontiers(), 0, {});
    again.ops.push_back(h.set("k", i64(1)));
    ASSERT_TRUE(cache->record_change(again).has_value());
    EXPECT_EQ(cache->map_entries()->size(), before);
}

TEST(HistoryCacheMaps, NewChangesAreRecordedOnceTheCacheHoldsData) {
    CacheFixture f;
    History& h = f.h;
    h.commit(A, {h.set("k", i64(1))});
    {
        auto cache = h.log->history_cache().lock();
        ASSERT_TRUE(cache->ensure_all_caches(f.reader()).has_value());
        EXPECT_EQ(cache->map_entries()->size(), 1u);
    }
    h.commit(B, {h.set("k", i64(2))});
    auto cache = h.log->history_cache().lock();
    EXPECT_EQ(cache->map_entries()->size(), 2u);
}

TEST(HistoryCacheElements, PlacementsAndValuesAtAVersion) {
    CacheFixture f;
    History& h = f.h;
    // Two elements inserted by A (element ids L0@A, L1@A), a move of the first by B
    // and a set of the second by B.
    const ID a = h.commit(A, {h.doc.list_insert(0, h.mlist, {i64(10), i64(11)}, 0)});
    const ID b = h.commit(B, Frontiers(a), {h.move(0, IdLp{A, 0}, 1), h.mset(IdLp{A, 1}, i64(99))});
    auto cache = h.log->history_cache().lock();
    ASSERT_TRUE(cache->ensure_all_caches(f.reader()).has_value());
    constexpr Lamport kAny = ~Lamport{0};
    const VersionVector va = h.vv_of(Frontiers(a));
    const VersionVector vb = h.vv_of(Frontiers(b));

    // Never moved: its own id when visible, none otherwise.
    auto own = cache->last_move_at(f.reader(), IdLp{A, 1}, vb, kAny);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(*own, std::optional<IdFull>(IdFull{A, 1, 1}));
    auto unseen = cache->last_move_at(f.reader(), IdLp{A, 1}, VersionVector(), kAny);
    ASSERT_TRUE(unseen.has_value());
    EXPECT_FALSE(unseen->has_value());
    // Moved by B: B's move at vb, the insert at va.
    auto moved = cache->last_move_at(f.reader(), IdLp{A, 0}, vb, kAny);
    ASSERT_TRUE(moved.has_value() && moved->has_value());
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
    src->texts[h.text.raw()] = {make_text("0123456789", IdFull{C, 100, 100}),
                                RichtextElement(StyleAnchor{bold, AnchorType::Start}),
                                RichtextElement(StyleAnchor{bold, AnchorType::End}),
                                make_text("zz", IdFull{D, 0, 105})};
    auto cache = h.log->history_cache().lock();
    cache->set_shallow_root_source(src);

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

    auto all = cache->text_chunks_in(h.text, IdSpan{C, CounterRange{100, 122}});
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 3u);
    EXPECT_TRUE((*all)[1].anchor()->is_start());
}

}  // namespace
}  // namespace vesk::testutil
