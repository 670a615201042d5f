/*
 * Exercises the map from operation ids to the leaves or targets they touched, and the InsertSet
 * that records which leaf holds each atom of one insertion. Pushes build a list of fragments per
 * peer; lookups and walks then read it by counter, and update_insert repoints atoms whose leaf has
 * changed. InsertSet is also tested alone, in its small form and its tree form, by applying each
 * update to a plain vector of leaves as well and comparing position by position.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "vesk/containers/tracker/id_to_cursor.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

// No rope stands behind these leaves; the map only stores and compares them. The second index
// field is fixed, so two leaves are equal exactly when their slots are.
LeafIndex leaf(std::uint32_t slot) { return LeafIndex{Index{slot, 1}}; }

// The result of fragments() is dereferenced unchecked, so the peer must already have had something
// pushed.
std::vector<std::uint32_t> fragment_lens(const IdToCursor& map, PeerID peer) {
    std::vector<std::uint32_t> out;
    for (const CursorFragment& f : *map.fragments(peer)) out.push_back(f.len());
    return out;
}

TEST(IdToCursor, TypingInOneLeafExtendsAFragmentTo255) {
    IdToCursor map;
    // Each push continues the previous counter in the same leaf, so it extends the last fragment
    // until that holds 255 atoms; the 256th push opens a new one.
    for (Counter c = 0; c < 256; ++c) map.push(ID{1, c}, IdCursor::insert(leaf(3), 1));
    EXPECT_EQ(fragment_lens(map, 1), (std::vector<std::uint32_t>{255, 1}));
    EXPECT_EQ(map.leaf_of_insert(ID{1, 254}), leaf(3));
    EXPECT_EQ(map.leaf_of_insert(ID{1, 255}), leaf(3));
    EXPECT_EQ(map.leaf_of_insert(ID{1, 256}), std::nullopt);

    // Another leaf starts another fragment.
    map.push(ID{1, 256}, IdCursor::insert(leaf(4), 1));
    EXPECT_EQ(fragment_lens(map, 1), (std::vector<std::uint32_t>{255, 1, 1}));
}

TEST(IdToCursor, LongInsertIsCutInto256AtomFragments) {
    IdToCursor map;
    // 600 atoms are cut as 256 + 256 + 88, so the third fragment starts at 10 + 512 = 522 and the
    // last covered counter is 10 + 599 = 609. A single long push may fill a fragment to 256, one
    // more than extending does.
    map.push(ID{2, 10}, IdCursor::insert(leaf(1), 600));
    EXPECT_EQ(fragment_lens(map, 2), (std::vector<std::uint32_t>{256, 256, 88}));
    EXPECT_EQ((*map.fragments(2))[2].counter, 10 + 512);
    EXPECT_EQ(map.leaf_of_insert(ID{2, 609}), leaf(1));
    EXPECT_EQ(map.leaf_of_insert(ID{2, 610}), std::nullopt);
}

// Fragments of one peer fill several chunks: lookups, walks and updates find the
// right fragment on both sides of every chunk boundary.
TEST(IdToCursor, ManyFragmentsAcrossChunkBoundaries) {
    IdToCursor map;
    constexpr std::uint32_t n = 3 * FragmentList::kChunk + 5;
    // Every third counter, each in its own leaf (as one container of three sees them).
    for (std::uint32_t k = 0; k < n; ++k) map.push(ID{7, static_cast<Counter>(3 * k)}, IdCursor::insert(leaf(k + 1), 1));
    ASSERT_EQ(map.fragments(7)->size(), n);
    // The probes sit on both sides of the chunk edges. Counter 3k + 1 falls in the gap after a
    // one-atom fragment, so finding the nearest earlier fragment is not enough: its length has to
    // be checked too.
    for (std::uint32_t k : {0u, 127u, 128u, 129u, 255u, 256u, n - 1}) {
        EXPECT_EQ(map.leaf_of_insert(ID{7, static_cast<Counter>(3 * k)}), leaf(k + 1)) << k;
        EXPECT_EQ(map.leaf_of_insert(ID{7, static_cast<Counter>(3 * k + 1)}), std::nullopt) << k;
    }
    // A walk from inside chunk 0 to inside chunk 2 meets each fragment once, in order.
    std::vector<Counter> seen;
    // The span's end is exclusive, so the walk meets k = 120 to 259, which is 140 fragments.
    map.for_each(IdSpan{7, CounterRange{3 * 120, 3 * 260}}, [&](const IterCursor& c) {
        seen.push_back(std::get<IterInsert>(c).id_span.counter.start);
    });
    ASSERT_EQ(seen.size(), 140u);
    EXPECT_EQ(seen.front(), 3 * 120);
    EXPECT_EQ(seen.back(), 3 * 259);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Covers only the single atom of k = 128, so its neighbour k = 127 keeps leaf 128 and the
    // number of fragments stays the same.
    map.update_insert(IdSpan{7, CounterRange{3 * 128, 3 * 128 + 1}}, leaf(999));
    EXPECT_EQ(map.leaf_of_insert(ID{7, 3 * 128}), leaf(999));
    EXPECT_EQ(map.leaf_of_insert(ID{7, 3 * 127}), leaf(128));
    EXPECT_EQ(map.fragment_count(), n);
}

TEST(IdToCursor, BackwardSingleDeletionsMerge) {
    IdToCursor map;
    // A target range whose end is below its start runs backwards with the end exclusive: 10..9 is
    // atom 10 alone. The next push deletes atom 9, and together they become 10..8.
    map.push(ID{1, 20}, IdCursor::remove(IdSpan{5, CounterRange{10, 9}}));
    map.push(ID{1, 21}, IdCursor::remove(IdSpan{5, CounterRange{9, 8}}));
    ASSERT_EQ(map.fragments(1)->size(), 1u);
    EXPECT_EQ(std::get<IdSpan>((*map.fragments(1))[0].cursor.value), (IdSpan{5, CounterRange{10, 8}}));
    // A deletion of another peer's atom does not continue it.
    map.push(ID{1, 22}, IdCursor::remove(IdSpan{6, CounterRange{8, 7}}));
    EXPECT_EQ(map.fragments(1)->size(), 2u);
    // Deleting ids never answers an insert lookup.
    EXPECT_THROW((void)map.leaf_of_insert(ID{1, 20}), FatalError);
}

TEST(IdToCursor, MoveCoversOneAtom) {
    IdToCursor map;
    map.push(ID{3, 0}, IdCursor::insert(leaf(1), 4));
    // A move takes one counter of its own and answers the insert lookup with the leaf of its
    // anchor, so counter 4 resolves and counter 5 does not.
    map.push(ID{3, 4}, IdCursor::move(leaf(9), ID{3, 1}));
    EXPECT_EQ(map.leaf_of_insert(ID{3, 4}), leaf(9));
    EXPECT_EQ(map.leaf_of_insert(ID{3, 5}), std::nullopt);
    EXPECT_THROW(
        {
            try {
                map.update_insert(IdSpan{3, CounterRange{4, 5}}, leaf(2));
            } catch (const FatalError& e) {
                EXPECT_STREQ(e.what(), "internal error: entered unreachable code: update_insert on Move");
                throw;
            }
        },
        FatalError);
}

TEST(IdToCursor, UpdateInsertRewritesTheMiddleOfASet) {
    IdToCursor map;
    map.push(ID{1, 0}, IdCursor::insert(leaf(1), 9));
    // Atoms 3 to 5 get the new leaf, which cuts the single entry of nine into three entries of
    // three; the total length must not change.
    map.update_insert(IdSpan{1, CounterRange{3, 6}}, leaf(2));
    const auto& set = std::get<InsertSet>((*map.fragments(1))[0].cursor.value);
    EXPECT_EQ(set.entries(), (std::vector<InsertEntry>{{leaf(1), 3}, {leaf(2), 3}, {leaf(1), 3}}));
    EXPECT_EQ(set.len(), 9u);
    EXPECT_EQ(map.leaf_of_insert(ID{1, 2}), leaf(1));
    EXPECT_EQ(map.leaf_of_insert(ID{1, 3}), leaf(2));
    EXPECT_EQ(map.leaf_of_insert(ID{1, 6}), leaf(1));
}

TEST(IdToCursor, UpdateInsertSpansSeveralFragmentsAndChecksCoverage) {
    IdToCursor map;
    map.push(ID{1, 0}, IdCursor::insert(leaf(1), 300));
    // The range crosses the fragment edge at 256, so it is split into 250..256 in the first
    // fragment and 256..260 in the second.
    map.update_insert(IdSpan{1, CounterRange{250, 260}}, leaf(2));
    EXPECT_EQ(map.leaf_of_insert(ID{1, 249}), leaf(1));
    EXPECT_EQ(map.leaf_of_insert(ID{1, 255}), leaf(2));
    EXPECT_EQ(map.leaf_of_insert(ID{1, 256}), leaf(2));
    EXPECT_EQ(map.leaf_of_insert(ID{1, 260}), leaf(1));
    // Only 300 atoms were pushed, so the part from 300 to 310 has nothing to update and the call
    // must throw.
    EXPECT_THROW(map.update_insert(IdSpan{1, CounterRange{290, 310}}, leaf(2)), FatalError);
}

TEST(IdToCursor, BackwardQuerySpanWalksTheSameItems) {
    IdToCursor map;
    map.push(ID{1, 0}, IdCursor::insert(leaf(1), 4));
    map.push(ID{1, 4}, IdCursor::remove(IdSpan{2, CounterRange{7, 3}}));
    map.push(ID{1, 8}, IdCursor::move(leaf(5), ID{2, 0}));
    // Backward 5..2 names atoms 5, 4 and 3, the same set as forward 3..6, and items come back in
    // forward order either way. The insertion is clipped to atom 3, and op atoms 4 and 5 take the
    // first two targets, 7 and 6.
    const auto backward = map.iter(IdSpan{1, CounterRange{5, 2}});
    const auto forward = map.iter(IdSpan{1, CounterRange{3, 6}});
    ASSERT_EQ(backward.size(), 2u);
    EXPECT_EQ(backward, forward);
    EXPECT_EQ(std::get<IterInsert>(forward[0]).id_span, (IdSpan{1, CounterRange{3, 4}}));
    // A backward target span is cut backwards.
    EXPECT_EQ(std::get<IterDelete>(forward[1]).targets, (IdSpan{2, CounterRange{7, 5}}));

    // A query may run past the last pushed counter, here 8; it just stops there.
    const auto all = map.iter(IdSpan{1, CounterRange{0, 100}});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(std::get<IterMove>(all[2]), (IterMove{ID{2, 0}, ID{1, 8}, leaf(5)}));
    EXPECT_TRUE(map.iter(IdSpan{9, CounterRange{0, 100}}).empty());
}

TEST(InsertSet, TurnsIntoATreeAt32EntriesAndAnswersTheSame) {
    InsertSet small(leaf(0), 1000);
    InsertSet reference(leaf(0), 1000);
    // Cut the set into many entries: every update adds up to two.
    std::uint32_t slot = 1;
    // 19 updates each cut one entry into three, giving 1 + 2 * 19 = 39 entries, enough to pass the
    // limit of 32.
    for (std::uint32_t at = 10; at < 700; at += 37) small.update(at, at + 5, leaf(slot++));
    EXPECT_FALSE(small.is_small());
    EXPECT_GE(small.entry_count(), 32u);
    // The same updates on entries kept in a plain list.
    std::vector<LeafIndex> model(1000, leaf(0));
    slot = 1;
    for (std::uint32_t at = 10; at < 700; at += 37) {
        for (std::uint32_t k = at; k < at + 5; ++k) model[k] = leaf(slot);
        ++slot;
    }
    small.update(100, 400, leaf(77));
    for (std::uint32_t k = 100; k < 400; ++k) model[k] = leaf(77);
    for (std::uint32_t k = 0; k < 1000; ++k) ASSERT_EQ(small.leaf_at(k), model[k]) << k;
    EXPECT_EQ(small.leaf_at(1000), std::nullopt);
    std::uint32_t covered = 0;
    // Pieces are clipped to the query range and must follow one another without gaps, so they add
    // up to 405 - 95 = 310 atoms.
    small.for_each_in(95, 405, [&](std::uint32_t s, std::uint32_t t, LeafIndex l) {
        EXPECT_EQ(s, 95 + covered);
        for (std::uint32_t k = s; k < t; ++k) EXPECT_EQ(model[k], l);
        covered += t - s;
    });
    EXPECT_EQ(covered, 310u);
    EXPECT_EQ(small.len(), 1000u);
    (void)reference;
}

// Updates on the tree form: ranges inside one entry, on entry bounds, at both ends and
// over many entries, enough of them that the tree's nodes split; after each, every
// position answers like a plain list.
TEST(InsertSet, TreeFormUpdatesMatchAPlainList) {
    constexpr std::uint32_t kLen = 1500;
    InsertSet set(leaf(0), kLen);
    std::vector<LeafIndex> model(kLen, leaf(0));
    // Changes the set and the plain list together, so the two can differ only through the set's
    // own handling.
    auto apply = [&](std::uint32_t from, std::uint32_t to, std::uint32_t slot) {
        set.update(from, to, leaf(slot));
        for (std::uint32_t k = from; k < to; ++k) model[k] = leaf(slot);
    };
    std::uint32_t slot = 1;
    // 214 separate two-atom updates leave 429 entries, so the set is well inside the tree form
    // before the chosen ranges start.
    for (std::uint32_t at = 3; at + 2 < kLen; at += 7) apply(at, at + 2, slot++);
    ASSERT_FALSE(set.is_small());
    // (from, to) pairs; fixed cases first, then a spread of generated ones.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges = {
        {0, 1}, {0, kLen}, {kLen - 1, kLen}, {10, 11}, {10, 12}, {11, 12}, {3, 5}, {5, 7}, {700, 701},
        {700, 1400}, {0, 3}, {1499, 1500}, {1, 1499}, {40, 41}, {41, 42}, {40, 42},
    };
    // Unsigned arithmetic wraps in a defined way, so this fixed start value gives the same ranges
    // in every run and a failure can be repeated.
    std::uint32_t x = 12345;
    for (int i = 0; i < 300; ++i) {
        x = x * 1103515245u + 12345u;
        const std::uint32_t a = (x >> 8) % kLen;
        x = x * 1103515245u + 12345u;
        // Every third range may reach 200 atoms and the others at most 4, which mixes updates that
        // swallow many entries with ones that cut inside a single entry.
        const std::uint32_t n = 1 + (x >> 8) % (i % 3 == 0 ? 200 : 4);
        ranges.emplace_back(a, std::min(kLen, a + n));
    }
    // The ranges act on the same set in turn, so each meets what earlier ones left: {0, kLen}
    // covers everything with one leaf, and later updates cut it up again.
    for (const auto& [from, to] : ranges) {
        apply(from, to, slot++);
        for (std::uint32_t k = 0; k < kLen; ++k) ASSERT_EQ(set.leaf_at(k), model[k]) << from << ".." << to << " at " << k;
    }
    EXPECT_EQ(set.len(), kLen);
}

// The small form's entries grow past the first and shrink back to it; each state
// answers like a plain list of leaves, and extending the last entry extends the right one.
TEST(InsertSet, SmallFormGrowsAndShrinksBackToOneEntry) {
    struct Step {
        std::uint32_t from, to, slot;
        std::vector<InsertEntry> entries;
    };
    // Steps build on each other. The second one covers the third entry exactly, so the count stays
    // at three; the third covers the whole set and brings it back to one entry.
    const std::vector<Step> steps = {
        {2, 4, 2, {{leaf(1), 2}, {leaf(2), 2}, {leaf(1), 4}}},
        {4, 8, 3, {{leaf(1), 2}, {leaf(2), 2}, {leaf(3), 4}}},
        {0, 8, 4, {{leaf(4), 8}}},
        {6, 8, 5, {{leaf(4), 6}, {leaf(5), 2}}},
        {0, 8, 6, {{leaf(6), 8}}},
    };
    InsertSet set(leaf(1), 8);
    std::vector<LeafIndex> model(8, leaf(1));
    for (const Step& st : steps) {
        set.update(st.from, st.to, leaf(st.slot));
        for (std::uint32_t k = st.from; k < st.to; ++k) model[k] = leaf(st.slot);
        EXPECT_EQ(set.entries(), st.entries) << st.from << ".." << st.to;
        EXPECT_EQ(set.entry_count(), st.entries.size());
        EXPECT_EQ(set.last_small_entry(), st.entries.back());
        EXPECT_TRUE(set.is_small());
        for (std::uint32_t k = 0; k < 8; ++k) EXPECT_EQ(set.leaf_at(k), model[k]) << k;
    }
    // Cuts the last atom off as an entry of its own, so that extending by 3 must grow that entry
    // from 1 to 4 and leave the first one alone.
    set.update(7, 8, leaf(9));
    set.extend_last(3);
    EXPECT_EQ(set.entries(), (std::vector<InsertEntry>{{leaf(6), 7}, {leaf(9), 4}}));
    EXPECT_EQ(set.len(), 11u);
    InsertSet one(leaf(1), 2);
    one.extend_last(1);
    EXPECT_EQ(one.entries(), (std::vector<InsertEntry>{{leaf(1), 3}}));
    // Moving a set keeps its entries.
    InsertSet moved = std::move(set);
    EXPECT_EQ(moved.leaf_at(10), leaf(9));
}

}  // namespace
}  // namespace vesk
