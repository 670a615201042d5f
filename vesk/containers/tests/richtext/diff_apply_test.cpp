// Applying history diffs to a text: the events, the change counter and the rebuild rule.
#include <gtest/gtest.h>

#include "richtext_test_util.hpp"

namespace vesk {
namespace {

using testing::describe;
using testing::TextSource;

constexpr PeerID kPeer = 7;

RichtextState empty_state() {
    return RichtextState::new_empty(ContainerIdx::from_index_and_type(1, ContainerType::Text),
                                    testing::built_in_config());
}

// Each test starts from four scalars, entities 0 to 3, and from one shared style op whose two
// anchors are inserted separately. The anchors take entity positions but no event positions, so
// the entity counts in the diffs and the expected event counts part ways once a style is in.
struct Abcd : ::testing::Test {
    TextSource src;
    RichtextState state = empty_state();
    StyleOpRef bold = testing::style("bold", VeskValue(true), 0x84, 20, 3, 40);

    // The text itself arrives as a diff, so a test begins with the change counter at 1 and not 0.
    void SetUp() override {
        RichtextRawDelta d;
        d.push_insert(RichtextElement(src.chunk("abcd", IdFull{kPeer, 0, 0})), EmptyAttr{});
        EXPECT_EQ(describe(state.apply_diff_and_convert(d)), "i\"abcd\"");
    }
    // Retains count entities of the text before the diff, and inserts use up none of them.
    // Retaining 1 and then 2 puts the anchors around b and c, giving a, start, b, c, end, d.
    TextDelta bold_bc() {
        RichtextRawDelta d;
        d.push_retain(1, EmptyAttr{});
        d.push_insert(testing::start_of(bold), EmptyAttr{});
        d.push_retain(2, EmptyAttr{});
        d.push_insert(testing::end_of(bold), EmptyAttr{});
        return state.apply_diff_and_convert(d);
    }
};

TEST_F(Abcd, AStyleArrivingInADiffIsAnAttributeRetain) {
    EXPECT_EQ(describe(bold_bc()), "r1 r2{bold:Bool(true)}");
    // Four scalars and two anchors.
    EXPECT_EQ(state.loaded().len(PositionKind::Entity), 6u);
}

TEST_F(Abcd, RemovingBothAnchorsNullsTheAttribute) {
    bold_bc();
    RichtextRawDelta d;
    // Over a, start, b, c, end, d this passes a, drops the start, passes b and c, and drops the
    // end. No scalar goes, so the event has no delete and reports the two characters with a null
    // attribute.
    d.push_retain(1, EmptyAttr{});
    d.push_delete(1);
    d.push_retain(2, EmptyAttr{});
    d.push_delete(1);
    EXPECT_EQ(describe(state.apply_diff_and_convert(d)), "r1 r2{bold:Null}");
    // The style map is read only when the text has styles; having none at all also passes. The
    // range 0 to 10 reaches past the four entities left.
    EXPECT_FALSE(state.loaded().has_style() && state.loaded().style_map()->has_key_in_range(0, 10, "bold"));
}

TEST_F(Abcd, DeletionsCountOnlyScalars) {
    bold_bc();
    RichtextRawDelta d;
    d.push_retain(1, EmptyAttr{});
    d.push_delete(4);  // start anchor, b, c, end anchor
    EXPECT_EQ(describe(state.apply_diff_and_convert(d)), "r1 d2");
    EXPECT_EQ(testing::text_of(state), "ad");
}

TEST_F(Abcd, TextInsertedInsideAStyleCarriesIt) {
    bold_bc();
    RichtextRawDelta d;
    // Three entities are a, the start anchor and b, so x lands between b and c, inside the style.
    // The event counts just a and b before it, hence r2.
    d.push_retain(3, EmptyAttr{});
    d.push_insert(RichtextElement(src.chunk("x", IdFull{9, 50, 0})), EmptyAttr{});
    EXPECT_EQ(describe(state.apply_diff_and_convert(d)), "r2 i\"x\"{bold:Bool(true)}");
    EXPECT_EQ(testing::text_of(state), "abxcd");
}

TEST_F(Abcd, APureDeleteWithAnEmptyChunkOnlyDeletes) {
    RichtextRawDelta d;
    d.push_retain(1, EmptyAttr{});
    d.push_delete(2);
    EXPECT_EQ(describe(state.apply_diff_and_convert(d)), "r1 d2");
    EXPECT_EQ(testing::text_of(state), "ad");
}

TEST_F(Abcd, ChangeCounterCountsCallsAndEndAnchors) {
    EXPECT_EQ(state.change_counter(), 1u);
    bold_bc();
    EXPECT_EQ(state.change_counter(), 3u);  // the call and its one end anchor
    RichtextRawDelta d;
    StyleOpRef italic = testing::style("italic", VeskValue(true), 0x84, 30, 3, 60);
    d.push_insert(testing::start_of(italic), EmptyAttr{});
    d.push_retain(1, EmptyAttr{});
    d.push_insert(testing::end_of(italic), EmptyAttr{});
    // This diff carries an end anchor too, but without conversion to an event the counter rises by
    // one for the call alone, from 3 to 4.
    state.apply_diff(d);
    EXPECT_EQ(state.change_counter(), 4u);
    EXPECT_EQ(state.loaded().len(PositionKind::Entity), 8u);
}

// The limit is the entity length, 4 here. Retaining 5 fails at once, and retaining 2 then deleting
// 3 fails because it would reach 5. Retaining 2 and deleting 2 ends exactly at 4 and passes.
TEST_F(Abcd, CheckDiffRefusesWithoutChanging) {
    RichtextRawDelta retain;
    retain.push_retain(5, EmptyAttr{});
    auto r = state.check_diff(retain);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VeskError::Kind::Unknown);
    EXPECT_EQ(r.error().display(), "Unknown Error (text diff retains 5 entities but state only has 4)");
    RichtextRawDelta del;
    del.push_retain(2, EmptyAttr{});
    del.push_delete(3);
    auto d = state.check_diff(del);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().display(), "Unknown Error (text diff deletes 3 at 2 but state only has 4)");
    RichtextRawDelta ok;
    ok.push_retain(2, EmptyAttr{});
    ok.push_delete(2);
    EXPECT_TRUE(state.check_diff(ok).has_value());
    EXPECT_EQ(testing::text_of(state), "abcd");
    // Still the 1 from the setup: neither a refused nor an accepted check counts as a change.
    EXPECT_EQ(state.change_counter(), 1u);
}

TEST_F(Abcd, AnEndWithoutItsStartAnnotatesNothing) {
    RichtextRawDelta d;
    d.push_retain(2, EmptyAttr{});
    d.push_insert(testing::end_of(bold), EmptyAttr{});
    // The event changes nothing: a retain without attributes.
    EXPECT_EQ(describe(state.apply_diff_and_convert(d)), "r2");
    // The lone end anchor is stored and takes an entity position, although no style range comes of
    // it.
    EXPECT_EQ(state.loaded().len(PositionKind::Entity), 5u);
    EXPECT_FALSE(state.loaded().has_style());
    RichtextRawDelta again;
    again.push_retain(1, EmptyAttr{});
    again.push_insert(testing::end_of(testing::style("link", VeskValue(true), 0x80, 99, 4, 7)), EmptyAttr{});
    // The same case through the path that builds no event, with an end anchor of another style.
    state.apply_diff(again);
    EXPECT_EQ(state.loaded().len(PositionKind::Entity), 6u);
}

// A text of `chunks` two-character chunks from alternating peers (they never merge).
RichtextChunkTree chunked_text(TextSource& src, int chunks) {
    std::vector<RichtextElement> els;
    for (int i = 0; i < chunks; ++i) {
        // Counters run on from chunk to chunk (0, 2, 4), so the alternation of peers 10 and 11 is
        // what keeps neighbours apart.
        els.emplace_back(src.chunk("xy", IdFull{static_cast<PeerID>(10 + i % 2), static_cast<Lamport>(2 * i), 2 * i}));
    }
    return RichtextChunkTree::from_elements(std::move(els));
}

// Makes n separate one-character inserts. The gap counts source entities alone, so the diff
// consumes n * gap of them: 256 inserts with a gap of 1 use 256 of the 500 in a 250-chunk text.
RichtextRawDelta spread_inserts(TextSource& src, int n, std::uint64_t gap) {
    RichtextRawDelta d;
    for (int i = 0; i < n; ++i) {
        d.push_retain(gap, EmptyAttr{});
        d.push_insert(RichtextElement(src.chunk("q", IdFull{99, static_cast<Lamport>(1000 + i), 1000 + i})), EmptyAttr{});
    }
    return d;
}

// What two trees must agree on even if they hold the same text in different chunks.
struct Snapshot {
    std::string text;
    std::vector<TextPiece> pieces;
    std::array<std::uint64_t, 5> lens{};
};

Snapshot snapshot_of(const RichtextChunkTree& t) {
    Snapshot s{testing::text_of(t), {}, {}};
    for (std::uint64_t pos = 0; pos < t.len(PositionKind::Unicode); ++pos) {
        // Asking for one character at a time keeps chunk boundaries out of the answer, so a
        // rebuilt tree can be compared with an edited one.
        auto p = t.text_pieces(pos, 1, PositionKind::Unicode);
        s.pieces.insert(s.pieces.end(), p.begin(), p.end());
    }
    for (std::uint8_t k = 0; k < 5; ++k) s.lens[k] = t.len(*position_kind_from_code(k));
    return s;
}

TEST(RebuildRule, ManySmallEditsOnAnUnstyledTextRebuild) {
    TextSource src;
    RichtextChunkTree a = chunked_text(src, 250);
    RichtextChunkTree b = chunked_text(src, 250);
    RichtextRawDelta d = spread_inserts(src, 256, 1);
    // 256 edits over 500 characters give 756 / 256, about 2 units per edit.
    EXPECT_TRUE(should_rebuild(a, d));
    // Typing fills the cursor cache of a, so that its absence after the diff shows that the
    // rebuild dropped it. The other tree takes the same edit to stay equal.
    a.insert_text_at_entity(0, src.add("z"), IdFull{5, 0, 0});
    b.insert_text_at_entity(0, src.add("z"), IdFull{5, 0, 0});
    ASSERT_TRUE(a.cursor_cache().has_value());
    EXPECT_EQ(apply_diff(a, d), ApplyPath::Rebuilt);
    std::uint64_t ends = 0;
    // The converting call on b supplies the result that the rebuilt tree has to match.
    apply_diff_and_convert(b, d, ends);
    Snapshot sa = snapshot_of(a);
    Snapshot sb = snapshot_of(b);
    EXPECT_EQ(sa.text, sb.text);
    EXPECT_EQ(sa.pieces, sb.pieces);
    EXPECT_EQ(sa.lens, sb.lens);
    EXPECT_FALSE(a.cursor_cache().has_value());
    // A rebuilt tree must hold no empty chunks.
    for (const RichtextElement& e : a.elements()) EXPECT_GT(e.entity_len(), 0u);
    a.check_invariants();
}

TEST(RebuildRule, WhenItKeepsToItemByItem) {
    TextSource src;
    RichtextChunkTree t = chunked_text(src, 250);
    // One edit fewer than the 256 that rebuild the same text in the test above.
    EXPECT_FALSE(should_rebuild(t, spread_inserts(src, 255, 1)));
    RichtextRawDelta with_anchor = spread_inserts(src, 300, 1);
    // One anchor in the diff is enough to rule a rebuild out, although 300 edits would pass the
    // count.
    with_anchor.push_insert(testing::start_of(testing::style("bold", VeskValue(true), 0x84)), EmptyAttr{});
    EXPECT_FALSE(should_rebuild(t, with_anchor));
    RichtextChunkTree styled = chunked_text(src, 250);
    // Here the diff is plain text and the style is in the tree, which rules it out as well.
    styled.mark(0, 2, testing::style("bold", VeskValue(true), 0x84));
    EXPECT_FALSE(should_rebuild(styled, spread_inserts(src, 300, 1)));
    // 300 single characters over 10,000: 10,300 / 300 = 34 units per edit.
    RichtextChunkTree big;
    big.insert_text_at_entity(0, src.add(std::string(10000, 'a')), IdFull{1, 0, 0});
    RichtextRawDelta sparse = spread_inserts(src, 300, 33);
    // The inserts consume 300 * 33 = 9,900 characters; this retains the last 100, so the diff
    // spans the whole text.
    sparse.push_retain(10000 - 300 * 33, EmptyAttr{});
    EXPECT_FALSE(should_rebuild(big, sparse));
    EXPECT_EQ(apply_diff(big, sparse), ApplyPath::ItemByItem);
    EXPECT_EQ(big.len(PositionKind::Unicode), 10300u);
}

TEST(RebuildRule, RebuildPastTheSourceIsAFatalStop) {
    TextSource src;
    RichtextChunkTree t = chunked_text(src, 250);
    RichtextRawDelta d = spread_inserts(src, 256, 1);
    // The diff now retains 256 + 1000 = 1256 entities of a text that has 500. The rebuild rule
    // does not look at this, so the excess surfaces while the rebuild runs, as a thrown stop and
    // not as the error value that check_diff returns.
    d.push_retain(1000, EmptyAttr{});
    ASSERT_TRUE(should_rebuild(t, d));
    try {
        apply_diff(t, d);
        FAIL() << "no stop";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Delta retain exceeds source length");
    }
}

}  // namespace
}  // namespace vesk
