// Positions in five kinds, reads, the insert-position search and editing of a text.
#include <gtest/gtest.h>

#include <random>

#include "richtext_test_util.hpp"

namespace vesk {
namespace {

using testing::TextSource;

constexpr PeerID kPeer = 7;

// "aé€😀" with a bold style around "€", the anchors arriving in a diff.
struct MixedScriptText : ::testing::Test {
    TextSource src;
    RichtextChunkTree tree;
    StyleOpRef bold = testing::style("bold", VeskValue(true), 0x84);

    // Builds the text in two diffs, as a remote import would: characters first, then anchors. The
    // retains count characters, so 2 skips "aé" and 1 skips "€". The entity order becomes a 0, é
    // 1, start 2, € 3, end 4, 😀 5.
    void SetUp() override {
        RichtextRawDelta ins;
        ins.push_insert(RichtextElement(src.chunk("aé€😀", IdFull{kPeer, 0, 0})), EmptyAttr{});
        std::uint64_t ends = 0;
        apply_diff_and_convert(tree, ins, ends);
        RichtextRawDelta marks;
        marks.push_retain(2, EmptyAttr{});
        marks.push_insert(testing::start_of(bold), EmptyAttr{});
        marks.push_retain(1, EmptyAttr{});
        marks.push_insert(testing::end_of(bold), EmptyAttr{});
        apply_diff_and_convert(tree, marks, ends);
        tree.check_invariants();
    }
};

TEST_F(MixedScriptText, LengthsPerKind) {
    // The scalars take 1 + 2 + 3 + 4 bytes. In UTF-16 only the emoji takes two units, which gives
    // 5. Anchors count in the entity length alone: four scalars plus two anchors.
    EXPECT_EQ(tree.len(PositionKind::Bytes), 10u);
    EXPECT_EQ(tree.len(PositionKind::Unicode), 4u);
    EXPECT_EQ(tree.len(PositionKind::Utf16), 5u);
    EXPECT_EQ(tree.len(PositionKind::Event), 4u);
    EXPECT_EQ(tree.len(PositionKind::Entity), 6u);
}

TEST_F(MixedScriptText, PositionsResolveToTheirElement) {
    struct Case {
        std::uint64_t pos;
        PositionKind kind;
        std::uint64_t entity;
        std::uint64_t event;
        bool on_anchor;
    };
    const Case cases[] = {
        {2, PositionKind::Unicode, 3, 2, false},  // after the start anchor: the start of €
        {2, PositionKind::Entity, 2, 2, true},    // the start anchor itself
        {3, PositionKind::Unicode, 5, 3, false},  // after the end anchor: the start of 😀
        {2, PositionKind::Bytes, 1, 1, false},    // inside é: that scalar
        {4, PositionKind::Utf16, 5, 3, false},    // inside the surrogate pair: that scalar
        {1, PositionKind::Utf16, 1, 1, false},
        {6, PositionKind::Bytes, 5, 3, false},    // the first byte of 😀
        {3, PositionKind::Event, 5, 3, false},
    };
    // A position between two elements can fall beside an anchor of zero width. Queries in text
    // units skip past the anchor to the next character, and only an entity position can land on
    // the anchor itself.
    for (const Case& c : cases) {
        auto q = tree.query(c.pos, c.kind);
        ASSERT_TRUE(q.has_value());
        EXPECT_EQ(q->entity_index, c.entity) << c.pos << " " << debug_string(c.kind);
        EXPECT_EQ(q->event_index, c.event) << c.pos << " " << debug_string(c.kind);
        EXPECT_EQ(tree.tree().get_elem(q->cursor.leaf)->is_anchor(), c.on_anchor);
    }
    // Entity 3 is "€" and entity 2 the anchor before it. Both give event index 2, because an
    // anchor adds nothing to the event length.
    EXPECT_EQ(tree.to_event_index(3, PositionKind::Entity), 2u);
    EXPECT_EQ(tree.to_event_index(2, PositionKind::Entity), 2u);
    // Byte 7 is inside the emoji, which spans bytes 6 to 10, and resolves to its start. The next
    // check asks for the end of the text, which is a valid position too.
    EXPECT_EQ(tree.to_event_index(7, PositionKind::Bytes), 3u);
    EXPECT_EQ(tree.to_event_index(4, PositionKind::Event), 4u);
}

TEST_F(MixedScriptText, CursorIndexInEveryKind) {
    auto q = tree.query(5, PositionKind::Entity);  // 😀
    ASSERT_TRUE(q.has_value());
    // Everything before the emoji is "aé€": 1 + 2 + 3 bytes, three units in UTF-16 and three
    // scalars, and five entities once both anchors are counted.
    EXPECT_EQ(tree.cursor_index(q->cursor, PositionKind::Bytes), 6u);
    EXPECT_EQ(tree.cursor_index(q->cursor, PositionKind::Utf16), 3u);
    EXPECT_EQ(tree.cursor_index(q->cursor, PositionKind::Unicode), 3u);
    EXPECT_EQ(tree.cursor_index(q->cursor, PositionKind::Entity), 5u);
}

TEST_F(MixedScriptText, TextPiecesSkipAnchors) {
    auto pieces = tree.text_pieces(0, 4, PositionKind::Unicode);
    ASSERT_EQ(pieces.size(), 3u);
    // A piece holds the id of its first character, its entity range with the end excluded, and its
    // event length. The ranges 0..2, 3..4 and 5..6 leave out entities 2 and 4, the anchors, so a
    // caller that deletes by pieces keeps them.
    EXPECT_EQ(pieces[0], (TextPiece{ID{kPeer, 0}, 0, 2, 2}));
    EXPECT_EQ(pieces[1], (TextPiece{ID{kPeer, 2}, 3, 4, 1}));
    EXPECT_EQ(pieces[2], (TextPiece{ID{kPeer, 3}, 5, 6, 1}));
    EXPECT_TRUE(tree.text_pieces(0, 0, PositionKind::Unicode).empty());
    // The second argument is a length, so this range would run to 5 in a text of 4 characters. The
    // answer is no pieces at all, not a shortened range.
    EXPECT_TRUE(tree.text_pieces(3, 2, PositionKind::Unicode).empty());
    // Bytes 1 to 4 end inside "€", which starts at byte 3. The end falls back to the start of that
    // scalar, so only "é" is in the range.
    auto middle = tree.text_pieces(1, 3, PositionKind::Bytes);  // é
    ASSERT_EQ(middle.size(), 1u);
    EXPECT_EQ(middle[0], (TextPiece{ID{kPeer, 1}, 1, 2, 1}));
}

TEST_F(MixedScriptText, TextSlices) {
    EXPECT_EQ(*tree.text_slice(0, 4), "aé€😀");
    EXPECT_EQ(*tree.text_slice(1, 2), "é€");
    EXPECT_EQ(*tree.text_slice(3, 0), "");
    // The reported position is the end of the requested range, 0 + 5, and not its start.
    auto past = tree.text_slice(0, 5);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().kind(), VeskError::Kind::OutOfBound);
    EXPECT_EQ(past.error().out_of_bound_info()->pos, 5u);
    EXPECT_EQ(past.error().out_of_bound_info()->len, 4u);
    // rfind with position 0 looks only at the start, so this checks the prefix and leaves the rest
    // of the message free.
    EXPECT_EQ(past.error().out_of_bound_info()->info.rfind("Position: ", 0), 0u);
}

TEST(PositionKindCodes, ArePinned) {
    const std::pair<PositionKind, std::uint8_t> codes[] = {{PositionKind::Bytes, 0},
                                                           {PositionKind::Unicode, 1},
                                                           {PositionKind::Utf16, 2},
                                                           {PositionKind::Event, 3},
                                                           {PositionKind::Entity, 4}};
    // Both directions are checked, and 5, the first code after the last kind, must be refused.
    for (auto [k, c] : codes) {
        EXPECT_EQ(position_kind_to_code(k), c);
        EXPECT_EQ(position_kind_from_code(c), k);
    }
    EXPECT_FALSE(position_kind_from_code(5).has_value());
}

TEST(TextChunkTest, SplitSliceAndMerge) {
    TextSource src;
    TextChunk c = src.chunk("héllo😀", IdFull{3, 20, 10});
    EXPECT_EQ(c.unicode_len, 6);
    EXPECT_EQ(c.utf16_len, 7);
    EXPECT_EQ(c.byte_len(), 10u);
    // Slice bounds are scalar indexes with the end excluded. Starting one scalar in moves both the
    // lamport and the counter of the id by one.
    TextChunk s = c.slice(1, 3);
    EXPECT_EQ(s.str(), "él");
    EXPECT_EQ(s.id, (IdFull{3, 21, 11}));
    // Splitting keeps the first two scalars in c and returns the others. The right half starts two
    // ids later, and its UTF-16 length is 3 for "llo" plus 2 for the emoji.
    TextChunk right = c.split(2);
    EXPECT_EQ(c.str(), "hé");
    EXPECT_EQ(right.str(), "llo😀");
    EXPECT_EQ(right.utf16_len, 5);
    EXPECT_EQ(right.id, (IdFull{3, 22, 12}));
    EXPECT_TRUE(c.can_merge(right));
    c.merge_right(right);
    EXPECT_EQ(c.str(), "héllo😀");
    EXPECT_EQ(c.utf16_len, 7);
    // An empty slice is a fatal error, not an empty chunk, so callers have to rule out an empty
    // range first.
    EXPECT_THROW(c.slice(2, 2), FatalError);
    // Bad UTF-8 is reported by try_from_bytes.
    BytesSlice bad = BytesSlice::from_bytes(ByteVec{0xC3});
    EXPECT_FALSE(TextChunk::try_from_bytes(bad, IdFull{}).has_value());
}

// A cut at either end leaves what slicing out the rest gives: the same bytes of the same
// block, lengths in every unit and the id of the first scalar kept.
TEST(TextChunkTest, CuttingAnEndEqualsSlicingTheRest) {
    struct Case {
        std::uint32_t start;
        std::uint32_t end;
        std::uint32_t keep_from;
        std::uint32_t keep_to;
    };
    // The first pair is the range removed, the second what must remain of six scalars. Each
    // removed range touches exactly one end of the chunk, which cut_end requires.
    const Case cases[] = {{5, 6, 0, 5}, {2, 6, 0, 2}, {0, 1, 1, 6}, {0, 5, 5, 6}, {0, 3, 3, 6}, {1, 6, 0, 1}};
    for (const char* text : {"héllo😀", "abcdef", "😀€é😀€é"}) {
        for (const Case& c : cases) {
            TextSource src;
            const TextChunk whole = src.chunk(text, IdFull{3, 20, 10});
            TextChunk cut = whole;
            cut.cut_end(c.start, c.end);
            const TextChunk rest = whole.slice(c.keep_from, c.keep_to);
            const std::string where = std::string(text) + " cut " + std::to_string(c.start) + ".." + std::to_string(c.end);
            EXPECT_EQ(cut.str(), rest.str()) << where;
            // Equal text alone could come from a copy. The start offset and the block are compared
            // as well, to show that a cut only narrows the view onto the same bytes.
            EXPECT_EQ(cut.text.start(), rest.text.start()) << where;
            EXPECT_TRUE(cut.text.same_block(whole.text)) << where;
            EXPECT_EQ(cut.unicode_len, rest.unicode_len) << where;
            EXPECT_EQ(cut.utf16_len, rest.utf16_len) << where;
            EXPECT_EQ(cut.id, rest.id) << where;
        }
    }
    // The middle or the whole is not a cut.
    TextSource src;
    TextChunk c = src.chunk("abc", IdFull{3, 0, 0});
    // Cutting out the middle would leave two chunks, and cutting everything would leave none. Both
    // throw before changing anything, as the last check shows.
    EXPECT_THROW(c.cut_end(1, 2), FatalError);
    EXPECT_THROW(c.cut_end(0, 3), FatalError);
    EXPECT_EQ(c.str(), "abc");
}

TEST(TextChunkTest, MergeNeedsContinuingIdsAndTheSizeCap) {
    TextSource src;
    TextChunk a = src.chunk("ab", IdFull{1, 5, 5});
    // Lamport and counter 7 would continue "ab", which starts at 5 and has two characters. The
    // peer alone prevents the merge.
    TextChunk other_peer = src.chunk("c", IdFull{2, 7, 7});
    EXPECT_FALSE(a.can_merge(other_peer));
    TextSource s2;
    TextChunk x = s2.chunk("ab", IdFull{1, 5, 5});
    // Here the counter continues at 7, but the lamport is 8 where 7 is needed. Both have to follow
    // on for a merge.
    TextChunk gap = s2.chunk("c", IdFull{1, 8, 7});
    EXPECT_FALSE(x.can_merge(gap));
    // A long run that is not pure ASCII stops merging at the cap.
    TextSource s3;
    std::string big;
    // One more "€" would bring 4095 bytes to 4098, which passes the cap. The 5000 ASCII bytes
    // further down are already longer than that and still merge, since the cap does not apply to
    // pure ASCII.
    for (int i = 0; i < 1365; ++i) big += "€";  // 4095 bytes
    TextChunk l = s3.chunk(big, IdFull{1, 0, 0});
    TextChunk r = s3.chunk("€", IdFull{1, 1365, 1365});
    EXPECT_FALSE(l.can_merge(r));
    TextSource s4;
    TextChunk la = s4.chunk(std::string(5000, 'a'), IdFull{1, 0, 0});
    TextChunk ra = s4.chunk("b", IdFull{1, 5000, 5000});
    EXPECT_TRUE(la.can_merge(ra));
}

// [a][Start][b][End] with the given style.
struct StyledAb {
    TextSource src;
    RichtextChunkTree tree;
    explicit StyledAb(const StyleOpRef& s) {
        tree.insert_text_at_entity(0, src.add("ab"), IdFull{kPeer, 0, 0});
        // The mark covers entities 1 to 2, that is "b" alone, so the anchors end up at entities 1
        // and 3.
        tree.mark(1, 2, s);
        tree.check_invariants();
    }
};

TEST(InsertPosition, ExpandFlagsChooseTheSideOfAnchors) {
    struct Case {
        const char* name;
        VeskValue value;
        std::uint8_t info;
        std::uint64_t at1;
        std::uint64_t at2;
    };
    // Position 1 is either entity 1, before the start anchor, or 2, inside the style. Position 2
    // is either 3, still inside before the end anchor, or 4, after it. So 1 and 3 for bold mean
    // that typing before "b" stays plain and typing after it turns bold. A null or false value
    // gives 1 at the start even where the flags expand before.
    const Case cases[] = {
        {"bold expands after", VeskValue(true), 0x84, 1, 3},
        {"link expands neither way", VeskValue(true), 0x80, 1, 4},
        {"expands before", VeskValue(true), 0x82, 2, 4},
        {"an unmark stops at its start", VeskValue(), 0x82, 1, 4},
        {"a false value stops at its start", VeskValue(false), 0x86, 1, 3},
    };
    for (const Case& c : cases) {
        StyledAb t(testing::style("k", c.value, c.info));
        EXPECT_EQ(t.tree.insert_entity_index(1, PositionKind::Unicode).first, c.at1) << c.name;
        EXPECT_EQ(t.tree.insert_entity_index(2, PositionKind::Unicode).first, c.at2) << c.name;
        EXPECT_EQ(t.tree.insert_entity_index(0, PositionKind::Unicode).first, 0u) << c.name;
    }
}

TEST(InsertPosition, TextStartingWithAnchorsScansFromTheFirst) {
    // Marking the only character gives start 0, a 1, end 2. With expansion before, the insert goes
    // behind the start anchor at 1; without it, it stays in front at 0.
    for (auto [info, expected] : {std::pair<std::uint8_t, std::uint64_t>{0x82, 1}, {0x80, 0}}) {
        TextSource src;
        RichtextChunkTree tree;
        tree.insert_text_at_entity(0, src.add("a"), IdFull{kPeer, 0, 0});
        tree.mark(0, 1, testing::style("k", VeskValue(true), info));
        EXPECT_EQ(tree.insert_entity_index(0, PositionKind::Unicode).first, expected);
    }
    RichtextChunkTree empty;
    EXPECT_EQ(empty.insert_entity_index(0, PositionKind::Unicode).first, 0u);
    // An empty tree has no leaf to point at, so the index comes back without a cursor.
    EXPECT_FALSE(empty.insert_entity_index(0, PositionKind::Unicode).second.has_value());
}

TEST(Typing, ConsecutiveCharactersJoinOneChunkThroughTheCache) {
    TextSource src;
    RichtextChunkTree tree;
    const char* chars[] = {"a", "b", "c"};
    std::uint64_t descents_before_second = 0;
    for (int i = 0; i < 3; ++i) {
        // The first insert meets an empty tree and no cache, so the baseline is taken after it.
        // The two inserts that follow must add no descents at all.
        if (i == 1) descents_before_second = tree.descents_for_test();
        auto [entity, cursor] = tree.insert_entity_index(static_cast<std::uint64_t>(i), PositionKind::Unicode);
        EXPECT_EQ(entity, static_cast<std::uint64_t>(i));
        tree.insert_text_at_entity(entity, src.add(chars[i]), IdFull{kPeer, static_cast<Lamport>(i), i});
    }
    EXPECT_EQ(tree.descents_for_test(), descents_before_second);
    // The characters arrive in separate calls, but their ids continue each other, so they merge
    // into one leaf.
    EXPECT_EQ(tree.tree().leaf_count(), 1u);
    EXPECT_EQ(testing::text_of(tree), "abc");
    tree.check_invariants();
}

TEST(Typing, BytesPositionInsideAScalarMissesTheCache) {
    TextSource src;
    RichtextChunkTree tree;
    tree.insert_text_at_entity(0, src.add("éa"), IdFull{kPeer, 0, 0});
    ASSERT_TRUE(tree.cursor_cache().has_value());
    EXPECT_TRUE(tree.lookup_cursor_cache(2, PositionKind::Bytes).has_value());
    // Byte 1 is inside "é", which has no entity boundary there. The cache can't answer, and the
    // failed lookup also drops the cached cursor, so the next search begins without it.
    EXPECT_FALSE(tree.lookup_cursor_cache(1, PositionKind::Bytes).has_value());
    EXPECT_FALSE(tree.cursor_cache().has_value());
    // The full search takes over and still resolves to the scalar.
    tree.insert_text_at_entity(2, src.add("b"), IdFull{kPeer, 2, 2});
    tree.lookup_cursor_cache(0, PositionKind::Entity);
    const std::uint64_t before = tree.descents_for_test();
    // The insert search answers entity 1, the place after "é", while query would give the index of
    // the scalar itself. The following check shows that this took exactly one descent.
    EXPECT_EQ(tree.insert_entity_index(1, PositionKind::Bytes).first, 1u);
    EXPECT_EQ(tree.descents_for_test(), before + 1);
}

TEST(Deletion, RemovingTheAnchorsBetweenContinuingChunksJoinsThem) {
    TextSource src;
    RichtextChunkTree tree;
    tree.insert_text_at_entity(0, src.add("abcd"), IdFull{kPeer, 0, 0});
    tree.mark(2, 2, testing::style("bold", VeskValue(true), 0x84));
    // mark takes a start and an end, so 2, 2 is an empty range: the text splits into "ab" and "cd"
    // with both anchors between them.
    EXPECT_EQ(tree.tree().leaf_count(), 4u);
    // drain takes a start and a length, so this removes the two anchors. They have no event width,
    // which is why the reported event range is empty. "cd" continues the ids of "ab", so the
    // halves join into one leaf again.
    DeletionOutcome out = tree.drain_by_entity_index(2, 2, nullptr);
    EXPECT_EQ(out.event_start, 2u);
    EXPECT_EQ(out.event_end, 2u);
    EXPECT_EQ(tree.tree().leaf_count(), 1u);
    EXPECT_EQ(testing::text_of(tree), "abcd");
    tree.check_invariants();
}

TEST(Deletion, InPlaceRemovalLeavesAnEmptyChunk) {
    TextSource src;
    RichtextChunkTree tree;
    tree.insert_text_at_entity(0, src.add("abcd"), IdFull{kPeer, 0, 0});
    tree.mark(2, 2, testing::style("bold", VeskValue(true), 0x84));  // [ab][S][E][cd]
    tree.drain_by_entity_index(2, 1, nullptr);                       // the start anchor
    // The anchor's leaf stays behind with length zero, so the leaf count remains 4 while the
    // entity length drops from 6 to 5.
    EXPECT_EQ(tree.tree().leaf_count(), 4u);
    EXPECT_EQ(tree.len(PositionKind::Entity), 5u);
    // Entity 2 now has to find the end anchor, past the emptied leaf that sits at the same index.
    auto q = tree.query(2, PositionKind::Entity);
    EXPECT_TRUE(tree.tree().get_elem(q->cursor.leaf)->is_anchor());
    // The entities left are a, b, the end anchor, c and d, so index 3 with length 2 covers all of
    // "cd". Afterwards the entity length is 3, but each text length is 2.
    DeletionOutcome out = tree.drain_by_entity_index(3, 2, nullptr);  // all of "cd"
    EXPECT_EQ(out.event_start, 2u);
    EXPECT_EQ(out.event_end, 4u);
    EXPECT_EQ(tree.tree().leaf_count(), 4u);
    EXPECT_EQ(tree.len(PositionKind::Entity), 3u);
    EXPECT_EQ(tree.len(PositionKind::Bytes), 2u);
    EXPECT_EQ(tree.len(PositionKind::Utf16), 2u);
    EXPECT_EQ(tree.len(PositionKind::Unicode), 2u);
    EXPECT_EQ(testing::text_of(tree), "ab");
    tree.check_invariants();
    // Inner and head removals in place.
    RichtextChunkTree t2;
    TextSource s2;
    t2.insert_text_at_entity(0, s2.add("hello"), IdFull{kPeer, 0, 0});
    t2.drain_by_entity_index(1, 2, nullptr);
    EXPECT_EQ(testing::text_of(t2), "hlo");
    t2.drain_by_entity_index(0, 1, nullptr);
    EXPECT_EQ(testing::text_of(t2), "lo");
    auto pieces = t2.text_pieces(0, 2, PositionKind::Unicode);
    ASSERT_EQ(pieces.size(), 1u);
    // "hello" lost counters 1 and 2 and then 0, so the remaining "lo" starts with counter 3.
    // Removing text never renumbers what stays.
    EXPECT_EQ(pieces[0].id_start, (ID{kPeer, 3}));
    t2.check_invariants();
}

TEST(Deletion, RemovingAnEndReportsTheStyleFromItsFirstPosition) {
    TextSource src;
    RichtextChunkTree tree;
    tree.insert_text_at_entity(0, src.add("abcdef"), IdFull{kPeer, 0, 0});
    StyleOpRef bold = testing::style("bold", VeskValue(true), 0x84);
    tree.mark(1, 4, bold);  // a [S] b c d [E] e f
    EXPECT_TRUE(tree.style_map()->has_key_in_range(2, 3, "bold"));
    std::vector<InternalString> removed;
    // The entities are a 0, start 1, b 2, c 3, d 4, end 5, e 6, f 7, so this takes "d" and the end
    // anchor. The style can no longer be closed, and its whole remaining stretch is reported:
    // entities 1 to 4, counted after the removal, which is text positions 1 to 3.
    DeletionOutcome out = tree.drain_by_entity_index(4, 2, &removed);  // d and the end anchor
    ASSERT_TRUE(out.style_change.has_value());
    EXPECT_EQ(out.style_change->entity_start, 1u);
    EXPECT_EQ(out.style_change->entity_end, 4u);
    EXPECT_EQ(out.style_change->event_start, 1u);
    EXPECT_EQ(out.style_change->event_end, 3u);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], InternalString("bold"));
    // Removing one anchor of a pair ends the style everywhere in the map, including over "b" and
    // "c", which are still in the text.
    EXPECT_FALSE(tree.style_map()->has_key_in_range(0, tree.len(PositionKind::Entity), "bold"));
    EXPECT_FALSE(tree.style_map()->has_key_in_range(2, 2, "bold"));
    tree.check_invariants();
}

TEST(Deletion, HasKeyInRangeIsFalseWhileNoStyleWasAdded) {
    StyleRangeMap m;
    EXPECT_FALSE(m.has_key_in_range(0, 10, "bold"));
    // The annotated range excludes its end, so a query starting at 5 finds nothing. An empty query
    // range finds nothing either, even in the middle of the style.
    m.annotate(2, 5, testing::style("bold", VeskValue(true), 0x84), nullptr);
    EXPECT_TRUE(m.has_key_in_range(0, 10, "bold"));
    EXPECT_FALSE(m.has_key_in_range(3, 3, "bold"));
    EXPECT_FALSE(m.has_key_in_range(5, 9, "bold"));
}

TEST(Marking, AnEmptyTreeCannotBeMarked) {
    RichtextChunkTree tree;
    // The try block checks the exact message as well as the type. FAIL only runs when mark returns
    // normally.
    try {
        tree.mark(0, 0, testing::style("bold", VeskValue(true), 0x84));
        FAIL() << "no stop";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Cannot mark an empty tree");
    }
}

// Deletes [pos, pos + len) of the Unicode text as a text handler does: the id pieces
// first, then each piece from the last so the earlier ones keep their places.
std::vector<TextPiece> delete_as_handler(RichtextChunkTree& tree, std::uint64_t pos, std::uint64_t len) {
    std::vector<TextPiece> pieces = tree.text_pieces(pos, len, PositionKind::Unicode);
    // Draining a piece shifts the entity indexes of everything after it. Going from the last piece
    // to the first keeps the ranges collected above valid.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        tree.drain_by_entity_index(it->entity_start, it->entity_end - it->entity_start, nullptr);
    }
    return pieces;
}

TEST(Typing, BackspaceAndRetypeAtTheCursorNeedNoDescent) {
    TextSource src;
    RichtextChunkTree tree;
    const char* chars[] = {"a", "b", "c"};
    for (Counter i = 0; i < 3; ++i) {
        auto [entity, cursor] = tree.insert_entity_index(static_cast<std::uint64_t>(i), PositionKind::Unicode);
        tree.insert_text_at_entity(entity, src.add(chars[i]), IdFull{kPeer, static_cast<Lamport>(i), i});
    }
    // Taken after the typing, so only the backspace, the retyping and the last delete count
    // against the bound at the end.
    const std::uint64_t before = tree.descents_for_test();
    // Backspace over "c": its id comes from the cached chunk.
    const std::vector<TextPiece> pieces = delete_as_handler(tree, 2, 1);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], (TextPiece{ID{kPeer, 2}, 2, 3, 1}));
    // Typing on where "c" was, then deleting the two characters before the cursor.
    auto [entity, cursor] = tree.insert_entity_index(2, PositionKind::Unicode);
    EXPECT_EQ(entity, 2u);
    // Counter 3 does not follow on from "b", which has counter 1, because the deleted "c" used 2.
    // "X" therefore gets its own chunk, and the two-character delete below returns two pieces.
    tree.insert_text_at_entity(entity, src.add("X"), IdFull{kPeer, 3, 3});
    EXPECT_EQ(testing::text_of(tree), "abX");
    const std::vector<TextPiece> two = delete_as_handler(tree, 1, 2);
    EXPECT_EQ(two, (std::vector<TextPiece>{{ID{kPeer, 1}, 1, 2, 1}, {ID{kPeer, 3}, 2, 3, 1}}));
    EXPECT_EQ(testing::text_of(tree), "a");
    tree.check_invariants();
    // Only the delete across two chunks descended (its start and its end).
    EXPECT_LE(tree.descents_for_test(), before + 3);
}

// A delete's range found by a descent leaves its leaf cached: the removal that follows
// finds it there and takes what the pieces named.
TEST(Deletion, PiecesFoundByADescentCacheTheirLeafForTheRemoval) {
    for (const std::uint64_t at : {0u, 1u, 2u}) {
        TextSource src;
        RichtextChunkTree tree;
        tree.insert_text_at_entity(0, src.add("abc"), IdFull{kPeer, 0, 0});
        // Another peer's text is a chunk of its own, and the cached one.
        tree.insert_text_at_entity(3, src.add("xyz"), IdFull{kPeer + 1, 0, 0});
        // The last insert left the other peer's chunk cached, so finding a position inside "abc"
        // takes one descent. The count must stay at that one through the removal as well.
        const std::uint64_t before = tree.descents_for_test();
        TextPieceList pieces;
        // This overload fills a list given by the caller instead of returning a vector.
        tree.text_pieces(at, 1, PositionKind::Event, pieces);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_EQ(pieces[0], (TextPiece{ID{kPeer, static_cast<Counter>(at)}, at, at + 1, 1}));
        EXPECT_EQ(tree.descents_for_test(), before + 1);
        const DeletionOutcome out = tree.drain_by_entity_index(at, 1, nullptr);
        EXPECT_EQ(out.event_start, at);
        EXPECT_EQ(out.event_end, at + 1);
        EXPECT_EQ(tree.descents_for_test(), before + 1) << at;
        std::string expected = "abcxyz";
        expected.erase(at, 1);
        EXPECT_EQ(testing::text_of(tree), expected);
        tree.check_invariants();
    }
}

// Seeded editing sessions against a plain model of the characters and their ids:
// typing runs, backspaces, forward deletes, deletes across chunks and jumps. Every
// position answer and every deleted id must match what the model holds, whatever the
// cursor cache answered from.
TEST(Typing, CachedPositionsMatchAModelOfCharactersAndIds) {
    const char* alphabet[] = {"a", "b", "é", "€", "😀", " "};
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
        std::mt19937 rng(seed);
        // Reduces the raw generator output by modulo, so a seed replays the same session. n must
        // not be zero, which the callers ensure by checking for an empty model first.
        auto pick = [&](std::uint64_t n) { return static_cast<std::uint64_t>(rng() % n); };
        TextSource src;
        RichtextChunkTree tree;
        // One entry per scalar, in text order, with the id it was typed under. The text has no
        // anchors, so an index into the model is both the Unicode position and the entity index.
        std::vector<std::pair<std::string, ID>> model;
        Counter next = 0;
        std::uint64_t cursor = 0;
        for (int step = 0; step < 400; ++step) {
            const std::uint64_t r = pick(100);
            // About one step in twelve jumps to a random place, the end of the text included. An
            // empty model always puts the cursor back to 0.
            if (r < 8 || model.empty()) {
                cursor = model.empty() ? 0 : pick(model.size() + 1);
            }
            // The same roll picks the action: below 55 types, 55 to 79 is a backspace, 80 to 89 a
            // forward delete and the rest a range. A jump is below 8, so it is always followed by
            // typing at the new place.
            if (r < 55 || model.empty()) {
                // Type one to three characters at the cursor.
                std::string s;
                std::vector<std::string> typed;
                for (std::uint64_t k = 0, n = 1 + pick(3); k < n; ++k) {
                    typed.emplace_back(alphabet[pick(6)]);
                    s += typed.back();
                }
                auto [entity, at] = tree.insert_entity_index(cursor, PositionKind::Unicode);
                // Checked before the edit, so a wrong answer from the cache stops the test here
                // and doesn't surface later as garbled text.
                ASSERT_EQ(entity, cursor) << "seed " << seed << " step " << step;
                tree.insert_text_at_entity(entity, src.add(s), IdFull{kPeer, static_cast<Lamport>(next), next});
                for (std::size_t k = 0; k < typed.size(); ++k) {
                    model.insert(model.begin() + static_cast<std::ptrdiff_t>(cursor + k),
                                 {typed[k], ID{kPeer, static_cast<Counter>(next + static_cast<Counter>(k))}});
                }
                // Counters only grow and are never reused after a delete. Typing after a deletion
                // therefore leaves a gap in the ids, which keeps chunks apart.
                next += static_cast<Counter>(typed.size());
                cursor += typed.size();
            } else {
                // A backspace, a forward delete or a longer range from the cursor.
                std::uint64_t pos = cursor;
                std::uint64_t len = 1;
                // A backspace at the start and a forward delete at the end have nothing to remove,
                // so they skip the rest of the step, including the checks below it.
                if (r < 80) {
                    if (cursor == 0) continue;
                    pos = cursor - 1;
                } else if (r < 90) {
                    if (cursor == model.size()) continue;
                } else {
                    pos = pick(model.size());
                    // The length is 1 to 12, held to what remains after pos, so the range never
                    // runs past the end. It can span several chunks.
                    len = 1 + pick(std::min<std::uint64_t>(model.size() - pos, 12));
                }
                const std::vector<TextPiece> pieces = delete_as_handler(tree, pos, len);
                std::vector<ID> deleted;
                for (const TextPiece& p : pieces) {
                    // A piece names only its first id. The characters within it have consecutive
                    // counters, so the others are counted up from there.
                    for (std::uint64_t k = 0; k < p.event_len; ++k) {
                        deleted.push_back(ID{p.id_start.peer, static_cast<Counter>(p.id_start.counter + static_cast<Counter>(k))});
                    }
                }
                std::vector<ID> expected;
                for (std::uint64_t k = pos; k < pos + len; ++k) expected.push_back(model[k].second);
                // The order is compared too: pieces come in text order, though they were drained
                // from the last to the first.
                ASSERT_EQ(deleted, expected) << "seed " << seed << " step " << step;
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(pos),
                            model.begin() + static_cast<std::ptrdiff_t>(pos + len));
                // The cursor goes to where the deleted text was, so the next typing or backspace
                // happens at the place the tree may have cached.
                cursor = pos;
            }
            std::string text;
            for (const auto& [c, id] : model) text += c;
            ASSERT_EQ(testing::text_of(tree), text) << "seed " << seed << " step " << step;
            ASSERT_EQ(tree.len(PositionKind::Unicode), model.size());
            // The full tree check runs only at every fiftieth step, and a skipped step misses it.
            // The check after the loop covers the final state of each seed in any case.
            if (step % 50 == 0) tree.check_invariants();
        }
        tree.check_invariants();
    }
}

}  // namespace
}  // namespace vesk
