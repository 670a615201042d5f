// The styled walk: each text chunk with the attributes of the style range holding its
// first position.
#include <random>

#include <gtest/gtest.h>

#include "richtext_test_util.hpp"

namespace vesk {
namespace {

using testing::TextSource;

// Drains the iterator into pairs of text and comma-joined keys. Sorting the keys makes the result
// independent of the order in which the attribute map yields them.
std::vector<std::pair<std::string, std::string>> walk(const RichtextChunkTree& t) {
    std::vector<std::pair<std::string, std::string>> out;
    StyledChunkIter it = t.styled_chunks();
    while (auto item = it.next()) {
        std::string keys;
        std::vector<std::string> ks;
        for (const auto& [k, v] : item->attributes.entries) ks.push_back(k);
        std::sort(ks.begin(), ks.end());
        for (const auto& k : ks) keys += (keys.empty() ? "" : ",") + k;
        out.emplace_back(std::string(item->text.bytes()), keys);
    }
    return out;
}

using Walk = std::vector<std::pair<std::string, std::string>>;

TEST(StyledChunks, EmptyTextAndNoStyleMap) {
    RichtextChunkTree empty;
    EXPECT_TRUE(walk(empty).empty());
    TextSource src;
    RichtextChunkTree t = RichtextChunkTree::from_elements(
        {RichtextElement(src.chunk("ab", IdFull{1, 0, 0})), RichtextElement(src.chunk("c", IdFull{2, 0, 0}))});
    // Without a style map the walk still yields each chunk, with empty attributes. The two chunks
    // come from different peers and stay apart.
    EXPECT_EQ(walk(t), (Walk{{"ab", ""}, {"c", ""}}));
}

TEST(StyledChunks, RangesGapsAndTheEndOfTheSource) {
    TextSource src;
    StyleOpRef s = testing::style("bold", VeskValue(true), 0x84);
    RichtextChunkTree t = RichtextChunkTree::from_elements(
        {RichtextElement(src.chunk("ab", IdFull{1, 0, 0})), testing::start_of(s),
         RichtextElement(src.chunk("c", IdFull{1, 9, 9})), testing::end_of(s),
         RichtextElement(src.chunk("d", IdFull{1, 20, 20}))});
    // Ranges count entity positions, where each anchor takes one: "ab" is 0 and 1, the start
    // anchor 2, "c" 3, the end anchor 4 and "d" 5. So [3,4) covers just "c".
    t.style_map_mut().annotate(3, 4, s, nullptr);
    EXPECT_EQ(walk(t), (Walk{{"ab", ""}, {"c", "bold"}, {"d", ""}}));

    StyleOpRef i = testing::style("italic", VeskValue(true), 0x84, 11);
    RichtextChunkTree g = RichtextChunkTree::from_elements(
        {RichtextElement(src.chunk("a", IdFull{1, 0, 0})), testing::start_of(s),
         RichtextElement(src.chunk("b", IdFull{1, 30, 30})), testing::end_of(s),
         RichtextElement(src.chunk("c", IdFull{1, 40, 40})), testing::start_of(i),
         RichtextElement(src.chunk("d", IdFull{1, 50, 50})), testing::end_of(i)});
    // Here the ranges include their anchors: [1,4) is start anchor, "b", end anchor, and [5,8) is
    // the same around "d". Position 4, the plain "c", is the gap between them and must not inherit
    // from either side.
    g.style_map_mut().annotate(1, 4, s, nullptr);
    g.style_map_mut().annotate(5, 8, i, nullptr);
    EXPECT_EQ(walk(g), (Walk{{"a", ""}, {"b", "bold"}, {"c", ""}, {"d", "italic"}}));
}

TEST(StyledChunks, ChunksOfOneRangeGetEqualSeparateMaps) {
    TextSource src;
    StyleOpRef s = testing::style("bold", VeskValue(true), 0x84);
    RichtextChunkTree t = RichtextChunkTree::from_elements(
        {RichtextElement(src.chunk("x", IdFull{1, 0, 0})), RichtextElement(src.chunk("y", IdFull{2, 0, 0}))});
    // One range spans both chunks, so both steps of the iterator read the same run.
    t.style_map_mut().annotate(0, 2, s, nullptr);
    StyledChunkIter it = t.styled_chunks();
    auto a = it.next();
    auto b = it.next();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->attributes, b->attributes);
    EXPECT_NE(&a->attributes.entries, &b->attributes.entries);
    // Emptying the first map must not reach the second, so a caller may change the attributes it
    // was given without harming later chunks.
    a->attributes.entries.clear();
    EXPECT_EQ(b->attributes.entries.size(), 1u);
}

// Chunks never straddle a style run: runs change only at anchors.
TEST(StyledChunks, NoChunkStraddlesARunBoundary) {
    std::mt19937_64 rng(99);
    for (int round = 0; round < 50; ++round) {
        TextSource src;
        RichtextChunkTree t;
        Counter counter = 0;
        for (int step = 0; step < 40; ++step) {
            // Entity length counts anchors as well as text, so later edits can land next to an
            // anchor or between a pair.
            const std::uint64_t elen = t.len(PositionKind::Entity);
            RichtextRawDelta d;
            if (elen == 0 || rng() % 2) {
                d.push_retain(elen == 0 ? 0 : rng() % (elen + 1), EmptyAttr{});
                std::string text(1 + rng() % 5, static_cast<char>('a' + rng() % 26));
                d.push_insert(RichtextElement(src.chunk(text, IdFull{1 + rng() % 2, static_cast<Lamport>(counter), counter})),
                              EmptyAttr{});
                // The counter moves on by the text's length, so chunks made later in a round never
                // reuse an id.
                counter += static_cast<Counter>(text.size());
            } else {
                const std::uint64_t at = rng() % elen;
                // Keeps the end anchor within the sequence: with elen = 10 and at = 7 the span is
                // 0 to 3. A span of 0 puts the two anchors side by side with nothing between them.
                const std::uint64_t span = rng() % (elen - at + 1);
                StyleOpRef s = make_style_op(static_cast<Lamport>(1000 + step), 3, counter, rng() % 2 ? "bold" : "link",
                                             VeskValue(true), TextStyleInfo{0x84});
                counter += 2;
                d.push_retain(at, EmptyAttr{});
                d.push_insert(testing::start_of(s), EmptyAttr{});
                d.push_retain(span, EmptyAttr{});
                d.push_insert(testing::end_of(s), EmptyAttr{});
            }
            std::uint64_t ends = 0;
            // No range is annotated by hand in this test. The style runs checked below come from
            // applying deltas that contain anchors.
            apply_diff_and_convert(t, d, ends);
        }
        // A round that never drew a style pair may have no map, and then there are no runs to
        // compare.
        if (t.style_map() == nullptr) continue;
        auto runs = t.style_map()->runs();
        std::uint64_t pos = 0;
        for (const RichtextElement& e : t.elements()) {
            // Anchors advance the position too, because the runs are measured in entity positions.
            // Counting text alone would shift every later comparison.
            const std::uint64_t len = e.entity_len();
            if (e.is_text() && len > 1) {
                for (const auto& r : runs) {
                    // Only a run that starts strictly inside a chunk is an error. For a chunk at 4
                    // of length 3, starts at 5 and 6 fail, while 4 and 7 are its own borders. A
                    // one-atom chunk has no inside, hence the length test above.
                    const bool starts_inside = r.start > pos && r.start < pos + len;
                    EXPECT_FALSE(starts_inside) << "round " << round << " chunk at " << pos;
                }
            }
            pos += len;
        }
        t.check_invariants();
    }
}

}  // namespace
}  // namespace vesk
