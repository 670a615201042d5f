// The cursor cache against no cache: a text takes seeded edits of a styled text
// (typing in every position kind, deletions, marks of every expand rule and unmarks),
// and before each edit every answer it gives from its cursor cache is compared with
// the answer of a tree built from the same elements, which has no cache.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "richtext_test_util.hpp"

namespace vesk {
namespace {

using testing::TextSource;

// Each entity in order: a scalar as its id, an anchor as its style's counter and side
// (empty chunks, which either side of an insertion may keep, are left out).
std::vector<std::string> layout(const RichtextChunkTree& t) {
    std::vector<std::string> out;
    auto it = t.tree().iter();
    while (const RichtextElement* e = it.next()) {
        if (const TextChunk* c = e->text()) {
            for (std::int32_t k = 0; k < c->unicode_len; ++k) {
                out.push_back(std::to_string(c->id.peer) + "@" + std::to_string(c->id.counter + k));
            }
        } else {
            const StyleAnchor* a = e->anchor();
            out.push_back((a->is_start() ? "S" : "E") + std::to_string(a->style->cnt));
        }
    }
    return out;
}

// A position of `kind` at Unicode position `u` (the tree's own conversion).
std::uint64_t position_in(const RichtextChunkTree& t, std::uint64_t u, PositionKind kind) {
    if (kind == PositionKind::Unicode || kind == PositionKind::Event) return u;
    if (u >= t.len(PositionKind::Unicode)) return t.len(kind);
    auto q = t.query(u, PositionKind::Unicode);
    return q ? t.cursor_index(q->cursor, kind) : 0;
}

// The same elements in a tree of their own: no cursor cache, no style map (the answers
// compared do not read it).
RichtextChunkTree without_cache(const RichtextChunkTree& t) { return RichtextChunkTree::from_elements(t.elements()); }

TEST(CursorCache, StyledEditsAnswerAsWithoutTheCache) {
    const char* alphabet[] = {"a", "b", "é", "€", "😀", " "};
    const PositionKind kinds[] = {PositionKind::Unicode, PositionKind::Event, PositionKind::Entity,
                                  PositionKind::Bytes, PositionKind::Utf16};
    // Expand flags of marks: none, before, after, both; some marks are unmarks.
    const std::uint8_t infos[] = {0x80, 0x82, 0x84, 0x86};
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](std::uint64_t n) { return static_cast<std::uint64_t>(rng() % n); };
        TextSource src;
        RichtextChunkTree tree;
        Counter next = 0;
        std::uint64_t cursor = 0;
        std::uint64_t answered = 0;
        for (int step = 0; step < 500; ++step) {
            const std::uint64_t ulen = tree.len(PositionKind::Unicode);
            const std::uint64_t r = pick(100);
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            RichtextChunkTree fresh = without_cache(tree);
            if (r < 10) cursor = pick(ulen + 1);
            cursor = std::min(cursor, ulen);
            if (r < 55 || ulen == 0) {
                // Typing at the cursor, in a position kind of its own.
                const PositionKind kind = kinds[pick(std::size(kinds))];
                std::uint64_t pos = position_in(fresh, cursor, kind);
                if (kind == PositionKind::Entity) pos = pick(tree.len(PositionKind::Entity) + 1);
                const std::uint64_t descents = tree.descents_for_test();
                const std::uint64_t at = tree.insert_entity_index(pos, kind).first;
                const bool styled = tree.len(PositionKind::Entity) > tree.len(PositionKind::Unicode);
                answered += styled && tree.descents_for_test() == descents ? 1 : 0;
                ASSERT_EQ(at, fresh.insert_entity_index(pos, kind).first)
                    << where << " typing at " << pos << " " << debug_string(kind);
                std::string s;
                const std::uint64_t n = 1 + pick(3);
                for (std::uint64_t k = 0; k < n; ++k) s += alphabet[pick(std::size(alphabet))];
                tree.insert_text_at_entity(at, src.add(s), IdFull{1, static_cast<Lamport>(next), next});
                next += static_cast<Counter>(n);
                if (kind != PositionKind::Entity) cursor += n;
            } else if (r < 85) {
                // A backspace, a forward delete or a range, through the pieces a handler reads.
                std::uint64_t pos = cursor;
                std::uint64_t len = 1;
                if (r < 70) {
                    if (cursor == 0) continue;
                    pos = cursor - 1;
                } else if (r < 78) {
                    if (cursor == ulen) continue;
                } else {
                    pos = pick(ulen);
                    len = 1 + pick(std::min<std::uint64_t>(ulen - pos, 6));
                }
                const PositionKind kind = pick(2) == 0 ? PositionKind::Unicode : PositionKind::Event;
                const std::vector<TextPiece> pieces = tree.text_pieces(pos, len, kind);
                ASSERT_EQ(pieces, fresh.text_pieces(pos, len, kind)) << where << " deleting " << pos << "+" << len;
                for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
                    RichtextChunkTree before = without_cache(tree);
                    const DeletionOutcome a = tree.drain_by_entity_index(it->entity_start, it->entity_end - it->entity_start, nullptr);
                    const DeletionOutcome b = before.drain_by_entity_index(it->entity_start, it->entity_end - it->entity_start, nullptr);
                    ASSERT_EQ(a.event_start, b.event_start) << where;
                    ASSERT_EQ(a.event_end, b.event_end) << where;
                    ASSERT_EQ(layout(tree), layout(before)) << where;
                }
                cursor = pos;
            } else if (r < 93) {
                // A mark or an unmark over a few characters near the cursor.
                const std::uint64_t a = std::min(cursor, ulen - 1);
                const std::uint64_t e = a + 1 + pick(std::min<std::uint64_t>(ulen - a, 8));
                const MarkRange m = tree.mark_range(a, e, PositionKind::Unicode);
                const MarkRange f = fresh.mark_range(a, e, PositionKind::Unicode);
                ASSERT_EQ(m.entity_start, f.entity_start) << where;
                ASSERT_EQ(m.entity_end, f.entity_end) << where;
                tree.mark(m.entity_start, m.entity_end,
                          make_style_op(static_cast<Lamport>(next), 2, next, InternalString(pick(2) == 0 ? "bold" : "link"),
                                        pick(4) == 0 ? VeskValue() : VeskValue(true),
                                        TextStyleInfo{infos[pick(std::size(infos))]}));
                next += 2;
            } else {
                // Reads: pieces of a range and event indices, in scalar and entity positions.
                const std::uint64_t elen = tree.len(PositionKind::Entity);
                const std::uint64_t pos = pick(elen);
                const std::uint64_t len = 1 + pick(std::min<std::uint64_t>(elen - pos, 5));
                ASSERT_EQ(tree.text_pieces(pos, len, PositionKind::Entity), fresh.text_pieces(pos, len, PositionKind::Entity))
                    << where;
                const std::uint64_t u = pick(ulen + 1);
                ASSERT_EQ(tree.to_event_index(u, PositionKind::Unicode), fresh.to_event_index(u, PositionKind::Unicode))
                    << where;
            }
            for (const PositionKind k : kinds) ASSERT_EQ(tree.len(k), without_cache(tree).len(k)) << where;
            if (step % 50 == 0) tree.check_invariants();
        }
        tree.check_invariants();
        // The cache answered typing in the styled text without a descent.
        EXPECT_GT(answered, 50u) << "seed " << seed;
    }
}

}  // namespace
}  // namespace vesk
