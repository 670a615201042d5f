/*
 * Exercises raw list deltas from both ends: pushing items, which reorders and merges them into a
 * normal form, and taking them back through a cursor in pieces of a requested length. Small
 * builders make the items, same_item compares them and debug_string supplies the failure text.
 * Inserts carry a counter and lamport that have to stay in step with their values through both
 * merging and splitting.
 */
#include <gtest/gtest.h>

#include <limits>

#include "vesk/containers/list_raw_delta.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

constexpr PeerID kP = 42;

// The end is exclusive, so ins(10, 12, 7, 20) covers two values, with counters 7 and 8 and
// lamports 20 and 21. Counter comes before lamport here, while IdFull takes lamport first.
ListRawItem ins(std::uint32_t start, std::uint32_t end, Counter counter, Lamport lamport) {
    return ListRawInsert{SliceWithId{SliceRange{start, end}, IdFull{kP, lamport, counter}, std::nullopt}};
}
ListRawItem retain(std::uint64_t n) { return ListRawRetain{n}; }
ListRawItem del(std::uint64_t n) { return ListRawDeleteItem{n}; }

std::string show(const std::vector<ListRawItem>& items) {
    std::string out;
    for (const auto& i : items) out += debug_string(i) + "; ";
    return out;
}

TEST(ListRawDelta, PushNormalises) {
    struct Case {
        const char* name;
        std::vector<ListRawItem> pushed;
        std::vector<ListRawItem> expected;
    };
    // Inserts merge when range, counter and lamport all continue. After ins(10, 12, 7, 20), of
    // length 2, the next must start at 12 with counter 9 and lamport 22; each gap case breaks one
    // of these three.
    const std::vector<Case> cases = {
        {"an insert after a delete goes before it", {del(2), ins(0, 3, 0, 0)}, {ins(0, 3, 0, 0), del(2)}},
        {"continuing inserts merge in front of a trailing delete",
         {retain(5), del(1), ins(10, 12, 7, 20), ins(12, 13, 9, 22)},
         {retain(5), ins(10, 13, 7, 20), del(1)}},
        {"a counter gap keeps inserts apart", {ins(10, 12, 7, 20), ins(12, 13, 10, 22)},
         {ins(10, 12, 7, 20), ins(12, 13, 10, 22)}},
        {"a lamport gap keeps inserts apart", {ins(10, 12, 7, 20), ins(12, 13, 9, 23)},
         {ins(10, 12, 7, 20), ins(12, 13, 9, 23)}},
        {"a value-table gap keeps inserts apart", {ins(10, 12, 7, 20), ins(13, 14, 9, 22)},
         {ins(10, 12, 7, 20), ins(13, 14, 9, 22)}},
        {"retain 0 and delete 0 change nothing", {retain(0), retain(3), del(0), retain(0), del(2), del(0)},
         {retain(3), del(2)}},
        {"runs of one kind add up", {retain(1), retain(2), del(3), del(4), retain(5)}, {retain(3), del(7), retain(5)}},
        {"an insert after a retain is appended", {retain(2), ins(0, 1, 0, 0)}, {retain(2), ins(0, 1, 0, 0)}},
    };
    for (const Case& c : cases) {
        ListRawDelta d;
        for (const auto& item : c.pushed) d.push(item);
        // A size mismatch must end the test here, because the loop below indexes both lists up to
        // the expected count.
        ASSERT_EQ(d.items().size(), c.expected.size()) << c.name << ": " << show(d.items());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_TRUE(same_item(d.items()[i], c.expected[i])) << c.name << ": " << show(d.items());
        }
    }
}

TEST(ListRawDelta, RecoveredValuesNeverMergeAndCountOne) {
    ListRawDelta d;
    d.push(ListRawInsert{SliceWithId{VeskValue(std::int64_t{1}), IdFull{kP, 0, 0}, std::nullopt}});
    // Counter and lamport follow on from the first insert, so holding a value instead of a range
    // is what keeps the two apart.
    d.push(ListRawInsert{SliceWithId{VeskValue(std::int64_t{2}), IdFull{kP, 1, 1}, std::nullopt}});
    ASSERT_EQ(d.items().size(), 2u);
    EXPECT_EQ(atom_len(d.items()[0]), 1u);
    // A reversed range counts 0.
    EXPECT_EQ(atom_len(ins(5, 3, 0, 0)), 0u);
}

TEST(ListRawCursor, NextPiece) {
    constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
    {
        ListRawCursor c({retain(5)});
        EXPECT_TRUE(same_item(c.next_piece(), retain(5)));
        EXPECT_TRUE(c.empty());
        // Once exhausted, the cursor answers with a retain of the largest 64-bit length, not the 2
        // requested.
        EXPECT_TRUE(same_item(c.next_piece(2), retain(kAll)));
    }
    {
        ListRawCursor c({retain(5)});
        EXPECT_TRUE(same_item(c.next_piece(2), retain(2)));
        EXPECT_TRUE(same_item(c.next_piece(), retain(3)));
    }
    {
        const IdLp e{kP, 99};
        ListRawCursor c({ListRawInsert{SliceWithId{SliceRange{10, 15}, IdFull{kP, 20, 7}, e}}, del(4)});
        EXPECT_TRUE(same_item(c.next_piece(2), ins(10, 12, 7, 20)));
        ListRawItem rest = c.next_piece();
        // Taking 2 from 10..15 advances the start to 12, the counter from 7 to 9 and the lamport
        // from 20 to 22. This remainder is expected with e, the front piece without an elem_id.
        EXPECT_TRUE(same_item(rest, ListRawInsert{SliceWithId{SliceRange{12, 15}, IdFull{kP, 22, 9}, e}}))
            << debug_string(rest);
        EXPECT_TRUE(same_item(c.next_piece(1), del(1)));
        EXPECT_TRUE(same_item(c.next_piece(), del(3)));
    }
    {
        ListRawCursor c({ListRawInsert{SliceWithId{SliceRange::unknown(6), IdFull{kP, 0, 0}, std::nullopt}}});
        EXPECT_TRUE(same_item(c.next_piece(4),
                              ListRawInsert{SliceWithId{SliceRange::unknown(4), IdFull{kP, 0, 0}, std::nullopt}}));
        // An unknown range splits by length, 6 into 4 and 2, and the remainder's counter and
        // lamport still advance by 4.
        EXPECT_TRUE(same_item(c.next_piece(),
                              ListRawInsert{SliceWithId{SliceRange::unknown(2), IdFull{kP, 4, 4}, std::nullopt}}));
    }
    {
        ListRawCursor c({ListRawInsert{SliceWithId{VeskValue(true), IdFull{kP, 0, 0}, std::nullopt}}});
        // EXPECT_THROW checks just the type, so the inner handler compares the message and
        // rethrows for the outer check to see.
        EXPECT_THROW(
            {
                try {
                    (void)c.next_piece(0);
                } catch (const FatalError& e) {
                    EXPECT_STREQ(e.what(), "not implemented");
                    throw;
                }
            },
            FatalError);
    }
}

TEST(ListRawDelta, DebugForm) {
    ListRawDelta d;
    d.push(retain(1));
    d.push(ins(3, 4, 5, 6));
    EXPECT_EQ(debug_string(d),
              "[Retain { retain: 1 }, Insert { insert: SliceWithId { values: 3..4, id: IdFull { peer: 42, lamport: 6, "
              "counter: 5 }, elem_id: None } }]");
}

}  // namespace
}  // namespace vesk
