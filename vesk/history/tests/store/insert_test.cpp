/*
 * Checks where a change store puts incoming changes: absorbed into the last change, appended to
 * its block, placed in a new block or cut into pieces. The tests build changes over one document
 * arena, insert them by rising counter and look up blocks by the ID of their first atom. Some also
 * export the blocks and load them into a fresh arena, or pass a journal so that the store can be
 * rolled back.
 */
#include "vesk/history/store/insert.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "../encoding/block_test_util.hpp"
#include "vesk/history/store/change_store.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

using testutil::Doc;
using testutil::kPeer;
using testutil::make_change;
using testutil::text_change;

struct StoreFixture : ::testing::Test {
    Doc doc;
    std::shared_ptr<std::atomic<std::int64_t>> interval = std::make_shared<std::atomic<std::int64_t>>(1000);
    // Members are built in declaration order, so the arena and the interval must come before the
    // store that takes them.
    ChangeStore store = ChangeStore::new_in_memory(doc.arena, interval);

    // The key is the ID of the block's first atom. The reference outlives the local handle, so it
    // is good only while the store itself keeps the block.
    const ChangeList& changes_of(ID key) {
        SharedBlock b = store.loaded_block(key);
        EXPECT_NE(b, nullptr);
        return b->changes();
    }
};

TEST_F(StoreFixture, ContinuingChangesJoinTheBlockOrAreAbsorbed) {
    // text_change takes the ID, lamport, deps, timestamp, length and text position; the last flag
    // of insert_change is true for a local change and false for one from elsewhere.
    store.insert_change(text_change(doc, ID{kPeer, 0}, 0, {}, 10, 3), true, true);
    ASSERT_NE(store.loaded_block(ID{kPeer, 0}), nullptr);
    EXPECT_EQ(store.loaded_block(ID{kPeer, 0})->counter_range(), (CounterRange{0, 3}));

    // Local, within the interval, depending only on the change before: absorbed.
    store.insert_change(text_change(doc, ID{kPeer, 3}, 3, Frontiers(ID{kPeer, 2}), 500, 2, 3), true, true);
    // The stamps 10 and 500 differ by 490, inside the interval of 1000, so the 2 atoms go into the
    // first change: 3 + 2 = 5.
    ASSERT_EQ(changes_of(ID{kPeer, 0}).size(), 1u);
    EXPECT_EQ(changes_of(ID{kPeer, 0})[0].atom_len(), 5u);
    EXPECT_EQ(changes_of(ID{kPeer, 0})[0].ops.size(), 1u);  // the text run grew

    // The same kind of change from elsewhere (interval 0) with a later stamp: a second change.
    store.insert_change(text_change(doc, ID{kPeer, 5}, 5, Frontiers(ID{kPeer, 4}), 600, 2, 5), true, false);
    ASSERT_EQ(changes_of(ID{kPeer, 0}).size(), 2u);
    EXPECT_EQ(store.loaded_block_count(), 1u);
    EXPECT_EQ(store.loaded_block(ID{kPeer, 0})->counter_range(), (CounterRange{0, 7}));
    EXPECT_EQ(store.loaded_block(ID{kPeer, 0})->lamport_end(), 7u);

    // A different message is never absorbed.
    CrdtChange msg = text_change(doc, ID{kPeer, 7}, 7, Frontiers(ID{kPeer, 6}), 600, 1, 7);
    // Everything else here would allow a merge: the change is local, has the same stamp as the one
    // before and depends on it alone.
    msg.commit_msg = CommitMessage::make("note");
    store.insert_change(std::move(msg), true, true);
    EXPECT_EQ(changes_of(ID{kPeer, 0}).size(), 3u);
}

TEST_F(StoreFixture, AFullBlockTakesNoMoreChangesEvenOnesThatWouldMerge) {
    std::vector<CrdtOp> ops;
    ops.push_back(doc.list_insert(0, doc.list(), VeskValueList(250, VeskValue()), 0));
    ops.push_back(doc.text_insert(250, doc.text(), std::string(3000, 'a'), 0));
    CrdtChange first = make_change(ID{kPeer, 0}, 0, {}, 10, std::move(ops));
    // The estimates in these tests fit 4 per list value, 1 per text byte and 4 for the change: 250
    // * 4 + 3000 + 4 = 4004. Another 100 bytes would pass 4096, the size that the pieces in the
    // oversized test come to.
    ASSERT_EQ(first.storage_estimate(), 4004u);
    store.insert_change(std::move(first), true, true);
    // Absorbable, one op that continues the last op: the block is full, so a new one.
    store.insert_change(text_change(doc, ID{kPeer, 3250}, 3250, Frontiers(ID{kPeer, 3249}), 11, 100, 3000), true, true);
    EXPECT_EQ(store.loaded_block_count(), 2u);
    ASSERT_EQ(changes_of(ID{kPeer, 0}).size(), 1u);
    EXPECT_EQ(changes_of(ID{kPeer, 0})[0].atom_len(), 3250u);
    ASSERT_EQ(changes_of(ID{kPeer, 3250}).size(), 1u);
    EXPECT_EQ(changes_of(ID{kPeer, 3250})[0].atom_len(), 100u);
    // The next keystroke continues the new block and merges into its run.
    store.insert_change(text_change(doc, ID{kPeer, 3350}, 3350, Frontiers(ID{kPeer, 3349}), 12, 1, 3100), true, true);
    EXPECT_EQ(store.loaded_block_count(), 2u);
    EXPECT_EQ(changes_of(ID{kPeer, 3250})[0].ops.size(), 1u);
    // 100 + 1 text bytes in a single change, plus its 4.
    EXPECT_EQ(store.loaded_block(ID{kPeer, 3250})->size_estimate(), 105u);
}

// Typing committed one keystroke at a time is absorbed into one change whose text run
// keeps merging: the text still counts, so blocks close near the limit, and what was
// stored reads back the same.
TEST_F(StoreFixture, TypingOneKeystrokePerChangeFillsBlocksNearTheLimit) {
    constexpr Counter kKeys = 20000;
    for (Counter c = 0; c < kKeys; ++c) {
        // Stamps rise from 10 to 209, well within the interval, and position c puts each key right
        // after the last one, which lets the run merge.
        store.insert_change(text_change(doc, ID{kPeer, c}, static_cast<Lamport>(c),
                                        c == 0 ? Frontiers() : Frontiers(ID{kPeer, c - 1}), 10 + c / 100, 1,
                                        static_cast<std::uint32_t>(c)),
                            true, true);
    }
    std::vector<std::size_t> sizes;
    // The callback gets each block in encoded form, so these are real byte sizes and not
    // estimates.
    store.for_each_loaded_block([&](ID, const BlockBytes& b) { sizes.push_back(b.bytes().size()); });
    ASSERT_EQ(sizes.size(), 5u);  // 20,000 bytes of text over blocks of about 4 KiB
    // The last block holds only what is left over, so the size bounds skip it.
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
        EXPECT_GT(sizes[i], 3500u) << i;
        EXPECT_LT(sizes[i], 4400u) << i;
    }

    // The version vector holds the exclusive end, 20000, while the frontier names the last atom,
    // 19999.
    auto bytes = store.export_all_blocks(VersionVector{{kPeer, kKeys}}, Frontiers(ID{kPeer, kKeys - 1}));
    ASSERT_TRUE(bytes.has_value());
    auto arena = std::make_shared<DocArena>();
    auto back = ChangeStore::from_exported(*bytes, arena, interval);
    ASSERT_TRUE(back.has_value()) << back.error().debug();
    for (const Counter at : {Counter{0}, Counter{4095}, Counter{4096}, Counter{12345}, kKeys - 1}) {
        SCOPED_TRACE(at);
        auto here = store.find_change(ID{kPeer, at});
        auto there = back->first.find_change(ID{kPeer, at});
        ASSERT_TRUE(here.has_value() && here->has_value());
        ASSERT_TRUE(there.has_value() && there->has_value());
        // The two changes refer to different arenas, so each side is compared through its own.
        testutil::expect_same_changes({(*here)->change()}, *doc.arena, {(*there)->change()}, *arena);
    }
}

TEST_F(StoreFixture, OversizedChangesAreCutIntoPieces) {
    VeskValueList values(2000, VeskValue(std::int64_t{1}));
    std::vector<CrdtOp> ops;
    ops.push_back(doc.list_insert(0, doc.list(), values, 0));
    CrdtChange big = make_change(ID{kPeer, 0}, 0, Frontiers(ID{9, 1}), 1, std::move(ops));
    EXPECT_EQ(big.storage_estimate(), 8004u);
    store.insert_change(std::move(big), true, false);
    std::vector<const CrdtChange*> all;
    ASSERT_EQ(store.loaded_block_count(), 2u);
    const ChangeList& first = changes_of(ID{kPeer, 0});
    // 1023 values give 1023 * 4 + 4 = 4096 and one more would pass it, so the other 2000 - 1023 =
    // 977 start the next block at counter 1023.
    const ChangeList& second = changes_of(ID{kPeer, 1023});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].atom_len(), 1023u);
    EXPECT_EQ(second[0].atom_len(), 977u);
    // The second piece depends on the last atom of the first, and its lamport moves on by the
    // atoms already cut off: 0 + 1023.
    EXPECT_TRUE(second[0].deps == Frontiers(ID{kPeer, 1022}));
    EXPECT_EQ(second[0].lamport, 1023u);

    store.insert_change(text_change(doc, ID{8, 0}, 0, {}, 1, 5000), true, false);
    // Text costs 1 per byte, so the first piece takes 4096 - 4 = 4092 and leaves 5000 - 4092 =
    // 908.
    EXPECT_EQ(changes_of(ID{8, 0})[0].atom_len(), 4092u);
    EXPECT_EQ(changes_of(ID{8, 4092})[0].atom_len(), 908u);
}

TEST_F(StoreFixture, ManyDepsAreStoredWhole) {
    std::vector<ID> deps;
    for (PeerID p = 100; p < 1600; ++p) deps.push_back(ID{p, 0});
    CrdtChange c = text_change(doc, ID{kPeer, 0}, 1, Frontiers::from_ids(deps), 1, 5000);
    const CrdtChange copy = c;
    store.insert_change(std::move(c), true, false);
    ASSERT_EQ(store.loaded_block_count(), 1u);
    // The same 5000 bytes of text are cut in two when the change has no deps; with these 1500 deps
    // it stays one change in one block.
    EXPECT_EQ(changes_of(ID{kPeer, 0})[0].atom_len(), 5000u);

    VersionVector vv{{kPeer, 5000}};
    auto bytes = store.export_all_blocks(vv, Frontiers(ID{kPeer, 4999}));
    ASSERT_TRUE(bytes.has_value());
    auto arena = std::make_shared<DocArena>();
    auto back = ChangeStore::from_exported(*bytes, arena, interval);
    ASSERT_TRUE(back.has_value()) << back.error().debug();
    // Counter 4000 lies inside the change, and the lookup must return the whole change that covers
    // it.
    auto found = *back->first.find_change(ID{kPeer, 4000});
    ASSERT_TRUE(found.has_value());
    testutil::expect_same_changes({copy}, *doc.arena, {found->change()}, *arena);
}

TEST_F(StoreFixture, ACounterGapIsAFatalStop) {
    store.insert_change(text_change(doc, ID{kPeer, 0}, 0, {}, 1, 3), true, false);
    try {
        // After three atoms the peer's next counter is 3, so starting at 5 skips 3 and 4.
        store.insert_change(text_change(doc, ID{kPeer, 5}, 5, {}, 1, 3), true, false);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "counter should be continuous");
    }
}

TEST_F(StoreFixture, TheJournalKeepsEachTouchedBlockOnceAsItWas) {
    store.insert_change(text_change(doc, ID{kPeer, 0}, 0, {}, 1, 3), true, false);
    ChangeStoreJournal journal;
    journal.vv = VersionVector{{kPeer, 3}};
    store.insert_change(text_change(doc, ID{kPeer, 3}, 3, Frontiers(ID{kPeer, 2}), 2, 2, 3), true, false, &journal);
    store.insert_change(text_change(doc, ID{kPeer, 5}, 5, Frontiers(ID{kPeer, 4}), 3, 2, 5), true, false, &journal);
    // Both inserts touch the block that starts at 0. The second must not overwrite the mark of the
    // first, or a rollback would stop at counter 5 rather than 3.
    ASSERT_EQ(journal.blocks.size(), 1u);
    const ChangeBlockMark& before = journal.blocks.at(ID{kPeer, 0});
    EXPECT_EQ(before.changes, 1u);
    EXPECT_EQ(before.header->counter_range(), (CounterRange{0, 3}));
    EXPECT_FALSE(before.header->is_parsed());
    EXPECT_EQ(changes_of(ID{kPeer, 0}).size(), 3u);
    // New blocks are never journalled.
    store.insert_change(text_change(doc, ID{8, 0}, 0, {}, 1, 2), true, false, &journal);
    EXPECT_EQ(journal.blocks.size(), 1u);
}

// Rolling back cuts a journalled block back to where it stood: a merged tail op, an
// absorbed change and a new change all go, whether the block was encoded meanwhile
// (its changes dropped) or not, and the peer's next change continues it again.
TEST_F(StoreFixture, RollingBackCutsAJournalledBlockBackToItsMark) {
    for (const bool encoded_meanwhile : {false, true}) {
        SCOPED_TRACE(encoded_meanwhile);
        ChangeStore s = ChangeStore::new_in_memory(doc.arena, interval);
        s.insert_change(text_change(doc, ID{kPeer, 0}, 0, {}, 10, 3), true, true);
        const std::vector<CrdtChange> before = s.loaded_block(ID{kPeer, 0})->changes();
        ChangeStoreJournal journal;
        journal.vv = VersionVector{{kPeer, 3}};
        // Taken before the journalled inserts, since this is the version that roll_back has to
        // return to.
        const VersionVector stored = s.stored_vv();
        // Absorbed, its text run merged into the tail op; then a change of its own.
        s.insert_change(text_change(doc, ID{kPeer, 3}, 3, Frontiers(ID{kPeer, 2}), 500, 2, 3), true, true, &journal);
        s.insert_change(text_change(doc, ID{kPeer, 5}, 5, Frontiers(ID{kPeer, 4}), 9000, 2, 5), true, false, &journal);
        ASSERT_EQ(s.loaded_block(ID{kPeer, 0})->counter_range(), (CounterRange{0, 7}));
        // The callback does nothing; visiting the block is what gets it encoded and its changes
        // dropped.
        if (encoded_meanwhile) s.for_each_loaded_block([](ID, const BlockBytes&) {});
        s.roll_back(std::move(journal), stored);

        const SharedBlock b = s.loaded_block(ID{kPeer, 0});
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->counter_range(), (CounterRange{0, 3}));
        EXPECT_EQ(b->lamport_end(), 3u);
        ASSERT_TRUE(b->is_parsed());
        testutil::expect_same_changes(before, *doc.arena, b->changes(), *doc.arena);
        // A store that still expected counter 7 would stop on this change, which starts at 3.
        s.insert_change(text_change(doc, ID{kPeer, 3}, 3, Frontiers(ID{kPeer, 2}), 9000, 1, 3), true, false);
        EXPECT_EQ(s.loaded_block(ID{kPeer, 0})->counter_range(), (CounterRange{0, 4}));
    }
}

TEST_F(StoreFixture, ATimestampThatWouldOverflowStartsANewBlock) {
    // 2^62 itself fits, but the step from -2^62 to 2^62 is 2^63, one more than the largest signed
    // 64-bit value.
    const std::int64_t big = std::int64_t{1} << 62;
    // Deps on a second peer keep each change apart.
    auto deps = [](Counter prev) { return Frontiers::from_ids(std::vector<ID>{ID{kPeer, prev}, ID{9, 0}}); };
    store.insert_change(text_change(doc, ID{kPeer, 0}, 0, {}, 0, 1), true, false);
    // The step from 0 to -2^62 still fits, so this change joins the first block.
    store.insert_change(text_change(doc, ID{kPeer, 1}, 1, deps(0), -big, 1, 1), true, false);
    ASSERT_EQ(changes_of(ID{kPeer, 0}).size(), 2u);
    store.insert_change(text_change(doc, ID{kPeer, 2}, 2, deps(1), big, 1, 2), true, false);
    EXPECT_EQ(store.loaded_block_count(), 2u);
    EXPECT_EQ(changes_of(ID{kPeer, 0}).size(), 2u);
    auto bytes = store.export_all_blocks(VersionVector{{kPeer, 3}}, Frontiers(ID{kPeer, 2}));
    EXPECT_TRUE(bytes.has_value());
}

}  // namespace
}  // namespace vesk
