#include "vesk/history/store/change_store.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "../encoding/block_test_util.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

using testutil::Doc;
using testutil::is_corruption;
using testutil::kPeer;
using testutil::make_change;
using testutil::text_change;

std::shared_ptr<std::atomic<std::int64_t>> interval() { return std::make_shared<std::atomic<std::int64_t>>(1000); }

// Saved once after each change, as an editor that saves often does: every block is
// stored as it was made (a save joins only sealed blocks it has not written yet).
constexpr bool kSavedAsMade = true;

// One peer's history of `blocks` blocks, each one change of `chars` characters that
// fill more than half a block, so that every change starts a block.
struct History {
    Doc doc;
    ChangeStore store = ChangeStore::new_in_memory(doc.arena, interval());
    Counter end = 0;

    explicit History(int blocks, std::size_t chars = 2100, bool saved_as_made = false) {
        for (int i = 0; i < blocks; ++i) {
            Frontiers deps = end == 0 ? Frontiers() : Frontiers(ID{kPeer, end - 1});
            store.insert_change(text_change(doc, ID{kPeer, end}, static_cast<Lamport>(end), deps, i, chars,
                                            static_cast<std::uint32_t>(end)),
                                true, false);
            end += static_cast<Counter>(chars);
            if (saved_as_made) store.persist_blocks(vv(), frontiers());
        }
    }
    VersionVector vv() const { return VersionVector{{kPeer, end}}; }
    Frontiers frontiers() const { return Frontiers(ID{kPeer, end - 1}); }
    SharedBytes exported() {
        auto b = store.export_all_blocks(vv(), frontiers());
        EXPECT_TRUE(b.has_value());
        return *b;
    }
};

ByteSpan text_key(const char* k) { return ByteSpan(reinterpret_cast<const std::uint8_t*>(k), std::strlen(k)); }

SharedBytes table_of(const std::vector<std::pair<ByteVec, ByteVec>>& entries) {
    MemKvStore kv;
    for (const auto& [k, v] : entries) kv.set(k, SharedBytes(v));
    auto out = kv.export_all();
    EXPECT_TRUE(out.has_value());
    return *out;
}

ByteVec key_of(ID id) { return block_key(id).to_vec(); }
ByteVec meta(const char* k) { return ByteVec(k, k + 2); }

// --- lookups and lazy loading ---

TEST(ChangeStoreLookups, FindingAChangeAfterImportLoadsOneBlock) {
    History h(200, 2100, kSavedAsMade);
    const SharedBytes bytes = h.exported();
    auto opened = ChangeStore::from_exported(bytes, std::make_shared<DocArena>(), interval());
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    ChangeStore& store = opened->first;
    EXPECT_EQ(opened->second.vv, h.vv());
    EXPECT_FALSE(opened->second.start.has_value());
    EXPECT_EQ(store.loaded_block_count(), 1u);  // the frontier's block

    const std::uint64_t decodes = block_decode_count();
    auto found = store.find_change(ID{kPeer, 50 * 2100 + 7});
    ASSERT_TRUE(found.has_value() && found->has_value());
    EXPECT_EQ((*found)->change().id, (ID{kPeer, 50 * 2100}));
    EXPECT_EQ(block_decode_count(), decodes + 1);
    EXPECT_EQ(store.loaded_block_count(), 2u);

    EXPECT_FALSE(store.find_change(ID{99, 0})->has_value());
    EXPECT_FALSE(store.find_change(ID{kPeer, h.end})->has_value());
    // The meta entries never come in as blocks.
    ASSERT_TRUE(store.load_blocks_in_range(IdBound::unbounded(), IdBound::unbounded()).has_value());
    EXPECT_EQ(store.loaded_block_count(), 200u);
}

TEST(ChangeStoreLookups, SpansGiveWholeChangesInRuns) {
    Doc doc;
    ChangeStore store = ChangeStore::new_in_memory(doc.arena, interval());
    for (Counter c = 0; c < 10; c += 2) {
        Frontiers deps = c == 0 ? Frontiers() : Frontiers::from_ids(std::vector<ID>{ID{kPeer, c - 1}, ID{9, 0}});
        store.insert_change(text_change(doc, ID{kPeer, c}, static_cast<Lamport>(c) + 100, deps, 0, 2,
                                        static_cast<std::uint32_t>(c)),
                            true, false);
    }
    EXPECT_TRUE(store.changes_in_span(IdSpan{kPeer, CounterRange{3, 3}})->empty());
    try {
        (void)store.changes_in_span(IdSpan{kPeer, CounterRange{4, 3}});
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "assertion failed: id_span.counter.start < id_span.counter.end");
    }
    auto runs = *store.changes_in_span(IdSpan{kPeer, CounterRange{3, 6}});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, 1u);
    EXPECT_EQ(runs[0].end, 3u);
    EXPECT_EQ(runs[0].block->changes()[runs[0].first].id, (ID{kPeer, 2}));

    // Ops cut to the span, each with the Lamport of its first atom.
    OpsInSpan ops = *store.ops_in_span(IdSpan{kPeer, CounterRange{3, 6}});
    ASSERT_EQ(ops.ops.size(), 2u);
    EXPECT_EQ(ops.ops[0].start, 1u);
    EXPECT_EQ(ops.ops[0].end, 2u);
    EXPECT_EQ(ops.ops[0].lamport, 102u);
    EXPECT_EQ(ops.ops[1].start, 0u);
    EXPECT_EQ(ops.ops[1].end, 2u);
    EXPECT_EQ(ops.ops[1].lamport, 104u);
    EXPECT_EQ(ops.ops[1].op()->counter, 4);

    auto c = *store.find_change_at_lamport(kPeer, 105);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->change().id.counter, 4);
    EXPECT_FALSE(store.find_change_at_lamport(kPeer, 99)->has_value());
    EXPECT_FALSE(store.find_change_at_lamport(8, 105)->has_value());
}

// A narrow span of a change of many ops gives exactly the ops that overlap it, each
// cut to the span, wherever the span falls among them.
TEST(ChangeStoreLookups, SpansInsideAChangeOfManyOpsGiveTheOpsTheyOverlap) {
    Doc doc;
    ChangeStore store = ChangeStore::new_in_memory(doc.arena, interval());
    // Ops of lengths 1, 2, 3, 1, 2, 3, ... at counters 0, 1, 3, 6, 7, 9, ...
    CrdtChange change = text_change(doc, ID{kPeer, 0}, 0, Frontiers(), 0, 1, 0);
    Counter end = 1;
    for (int i = 1; i < 300; ++i) {
        const int len = 1 + i % 3;
        // Each op types at the front, so none continues the op before it.
        CrdtChange next = text_change(doc, ID{kPeer, end}, static_cast<Lamport>(end), Frontiers(), 0, len, 0);
        for (CrdtOp& op : next.ops) change.ops.push_back(std::move(op));
        end += len;
    }
    ASSERT_GT(change.ops.size(), 100u);
    const CrdtChange whole = change;
    store.insert_change(std::move(change), false, false);
    const std::vector<std::pair<Counter, Counter>> spans = {{0, 1}, {0, end}, {1, 2},     {2, 3},       {3, 6},
                                                            {4, 5}, {5, 8},   {299, 305}, {end - 1, end}, {end - 3, end}};
    for (const auto& [from, to] : spans) {
        SCOPED_TRACE(std::to_string(from) + ".." + std::to_string(to));
        std::vector<std::tuple<Counter, std::uint64_t, std::uint64_t>> want;
        for (const CrdtOp& op : whole.ops) {
            const std::int64_t lo = std::max<std::int64_t>(from - op.counter, 0);
            const std::int64_t hi = std::min<std::int64_t>(to - op.counter, op.atom_len());
            if (lo < hi) want.emplace_back(op.counter, lo, hi);
        }
        OpsInSpan got = *store.ops_in_span(IdSpan{kPeer, CounterRange{from, to}});
        std::vector<std::tuple<Counter, std::uint64_t, std::uint64_t>> have;
        for (const ContextOp& op : got.ops) {
            have.emplace_back(op.raw_op().counter, op.start, op.end);
            EXPECT_EQ(op.lamport, static_cast<Lamport>(op.raw_op().counter));
        }
        EXPECT_EQ(have, want);
    }
}

TEST(ChangeStoreLookups, OldLamportsOnALongPeerAreFound) {
    History h(10000, 2049);
    ASSERT_EQ(h.store.loaded_block_count(), 10000u);
    for (Counter target : {Counter{5}, Counter{2049 * 17 + 3}, Counter{2049 * 5000}, h.end - 1}) {
        auto c = *h.store.find_change_at_lamport(kPeer, static_cast<Lamport>(target));
        ASSERT_TRUE(c.has_value()) << target;
        EXPECT_EQ(c->change().id.counter, target - target % 2049) << target;
    }
    // The same from the stored bytes, where the blocks are found in the key-value store.
    auto opened = ChangeStore::from_exported(h.exported(), std::make_shared<DocArena>(), interval());
    ASSERT_TRUE(opened.has_value());
    auto c = *opened->first.find_change_at_lamport(kPeer, 2049 * 17 + 3);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->change().id.counter, 2049 * 17);
}

TEST(ChangeStoreLookups, EncodedBytesEncodeOnceAndHoldersKeepTheirView) {
    History h(1, 10);
    auto held = *h.store.find_change(ID{kPeer, 3});
    ASSERT_TRUE(held.has_value());
    h.store.insert_change(text_change(h.doc, ID{kPeer, 10}, 10, Frontiers::from_ids(std::vector<ID>{ID{kPeer, 9}, ID{9, 0}}),
                                      5, 5, 10),
                          true, false);
    // The holder still sees the block as it was.
    EXPECT_EQ(held->block->changes().size(), 1u);
    SharedBlock block = h.store.loaded_block(ID{kPeer, 0});
    ASSERT_EQ(block->changes().size(), 2u);
    EXPECT_EQ(block->content(), ChangeBlockContent::Parsed);

    const std::uint64_t encodes = block_encode_count();
    block = nullptr;
    std::size_t visits = 0;
    h.store.for_each_loaded_block([&](ID key, const BlockBytes& bytes) {
        EXPECT_EQ(key, (ID{kPeer, 0}));
        EXPECT_NE(bytes.header(), nullptr);
        ++visits;
    });
    h.store.for_each_loaded_block([](ID, const BlockBytes&) {});
    EXPECT_EQ(visits, 1u);
    EXPECT_EQ(block_encode_count(), encodes + 1);
    EXPECT_EQ(h.store.loaded_block(ID{kPeer, 0})->content(), ChangeBlockContent::Encoded);
    // Read again: decoded again.
    auto again = *h.store.find_change(ID{kPeer, 12});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->change().id.counter, 10);
}

TEST(ChangeStoreLookups, DagNodesComeFromHeadersAlone) {
    History h(3, 2100, kSavedAsMade);
    auto opened = ChangeStore::from_exported(h.exported(), std::make_shared<DocArena>(), interval());
    ASSERT_TRUE(opened.has_value());
    const std::uint64_t decodes = block_decode_count();
    auto nodes = *opened->first.dag_nodes_of_block_containing(ID{kPeer, 2100});
    ASSERT_TRUE(nodes.has_value());
    ASSERT_EQ(nodes->size(), 1u);
    EXPECT_EQ((*nodes)[0].cnt, 2100);
    EXPECT_EQ((*nodes)[0].len, 2100u);
    EXPECT_EQ(block_decode_count(), decodes);
    auto last = *opened->first.dag_nodes_of_last_block(kPeer);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->back().cnt, 4200);
    EXPECT_FALSE(opened->first.dag_nodes_of_last_block(99)->has_value());
}

TEST(ChangeStoreBlocks, OpeningAndParsingReportDecoderErrors) {
    // n_changes 0: the header's own error comes back unchanged.
    auto empty = ChangeBlock::from_encoded(SharedBytes(ByteVec{0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().debug(), R"(DecodeError("Decode block error: empty change block"))");

    History h(1, 4);
    auto entries = h.store.kv_entries();
    if (entries.empty()) {
        h.store.persist_blocks(h.vv(), h.frontiers());
        entries = h.store.kv_entries();
    }
    EncodedBlock b = *read_encoded_block(entries[0].second.span());
    const ByteVec no_values;
    b.values = no_values;
    auto block = ChangeBlock::from_encoded(SharedBytes(write_encoded_block(b)));
    ASSERT_TRUE(block.has_value());
    DocArena arena;
    auto parsed = block->parse_changes(arena);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(is_corruption(parsed.error()));
    EXPECT_EQ(block->content(), ChangeBlockContent::Encoded);
}

// A stored block whose header reads but whose changes do not decode: the store opens
// (only headers are read then), every lookup that needs the block returns the decoder's
// error, the block stays stored as it was, and the other blocks read normally.
TEST(ChangeStoreLookups, ABlockThatDoesNotDecodeFailsOnlyTheLookupsThatNeedIt) {
    History h(3, 2100, kSavedAsMade);
    const SharedBytes good = h.exported();
    std::vector<std::pair<ByteVec, ByteVec>> entries;
    for (const auto& [k, v] : h.store.kv_entries()) entries.emplace_back(k, v.to_vec());
    ASSERT_EQ(entries.size(), 5u);  // three blocks, "fr", "vv"
    ASSERT_EQ(entries[1].first, key_of(ID{kPeer, 2100}));
    EncodedBlock damaged = *read_encoded_block(entries[1].second);
    const ByteVec no_values;
    damaged.values = no_values;
    const ByteVec damaged_bytes = write_encoded_block(damaged);
    ASSERT_TRUE(ChangeBlock::from_encoded(SharedBytes(damaged_bytes)).has_value());
    entries[1].second = damaged_bytes;

    auto opened = ChangeStore::from_exported(table_of(entries), std::make_shared<DocArena>(), interval());
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    ChangeStore& store = opened->first;

    const ID inside{kPeer, 2100 + 5};
    struct Lookup {
        const char* name;
        std::function<Result<void>()> run;
    };
    auto as_void = [](auto r) -> Result<void> {
        if (!r.has_value()) return ve_core::unexpected(r.error());
        return {};
    };
    const std::vector<Lookup> lookups = {
        {"find_change", [&] { return as_void(store.find_change(inside)); }},
        {"find_change_at_lamport", [&] { return as_void(store.find_change_at_lamport(kPeer, 2100 + 5)); }},
        {"changes_in_span", [&] { return as_void(store.changes_in_span(IdSpan{kPeer, CounterRange{0, 6300}})); }},
        {"ops_in_span", [&] { return as_void(store.ops_in_span(IdSpan{kPeer, CounterRange{2100, 2101}})); }},
        {"for_each_change", [&] { return store.for_each_change([](const CrdtChange&) {}); }},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Lookup& l : lookups) {
            auto r = l.run();
            ASSERT_FALSE(r.has_value()) << l.name << " round " << round;
            EXPECT_TRUE(is_corruption(r.error())) << l.name << ": " << r.error().debug();
        }
    }
    // The blocks around it read; its header still answers for the history's shape.
    auto before = store.find_change(ID{kPeer, 7});
    ASSERT_TRUE(before.has_value() && before->has_value());
    EXPECT_EQ((*before)->change().id, (ID{kPeer, 0}));
    auto after = store.find_change(ID{kPeer, 4200 + 7});
    ASSERT_TRUE(after.has_value() && after->has_value());
    EXPECT_EQ((*after)->change().id, (ID{kPeer, 4200}));
    auto nodes = store.dag_nodes_of_block_containing(inside);
    ASSERT_TRUE(nodes.has_value() && nodes->has_value());
    EXPECT_EQ((**nodes)[0].cnt, 2100);

    // Nothing stored is lost: exporting gives the damaged block back byte for byte.
    auto again = store.export_all_blocks(h.vv(), h.frontiers());
    ASSERT_TRUE(again.has_value());
    auto reopened = ChangeStore::from_exported(*again, std::make_shared<DocArena>(), interval());
    ASSERT_TRUE(reopened.has_value());
    bool kept = false;
    for (const auto& [k, v] : reopened->first.kv_entries()) {
        if (k == key_of(ID{kPeer, 2100})) kept = v.to_vec() == damaged_bytes;
    }
    EXPECT_TRUE(kept);
    (void)good;
}

// A block stored under a key its header does not start at is refused when opened.
// Loading reads only the blocks of the latest version, so the swapped older blocks
// load and fail the lookups that reach them, every time.
TEST(ChangeStoreLookups, ABlockUnderAnotherKeyIsRefusedWhenOpened) {
    History h(3, 2100, kSavedAsMade);
    (void)h.exported();
    std::vector<std::pair<ByteVec, ByteVec>> entries;
    for (const auto& [k, v] : h.store.kv_entries()) entries.emplace_back(k, v.to_vec());
    ASSERT_EQ(entries.size(), 5u);
    std::swap(entries[0].second, entries[1].second);
    auto opened = ChangeStore::from_exported(table_of(entries), std::make_shared<DocArena>(), interval());
    ASSERT_TRUE(opened.has_value());
    ChangeStore& store = opened->first;
    for (int round = 0; round < 2; ++round) {
        for (const ID id : {ID{kPeer, 0}, ID{kPeer, 2100}, ID{kPeer, 3000}}) {
            auto found = store.find_change(id);
            ASSERT_FALSE(found.has_value()) << to_string(id);
            EXPECT_TRUE(is_corruption(found.error())) << found.error().debug();
            auto nodes = store.dag_nodes_of_block_containing(id);
            ASSERT_FALSE(nodes.has_value()) << to_string(id);
            EXPECT_TRUE(is_corruption(nodes.error())) << nodes.error().debug();
        }
    }
    auto all = store.for_each_change([](const CrdtChange&) {});
    ASSERT_FALSE(all.has_value());
    EXPECT_TRUE(is_corruption(all.error()));
    // The latest block was checked by the load and still reads.
    auto last = store.find_change(ID{kPeer, 4200});
    ASSERT_TRUE(last.has_value() && last->has_value());
}

TEST(ChangeStoreBlocks, TrimmingAndCollectingCutChanges) {
    Doc doc;
    const CrdtChange c = text_change(doc, ID{kPeer, 10}, 10, Frontiers(ID{kPeer, 9}), 0, 5, 0);
    CrdtChange keep = c;
    EXPECT_TRUE(trim_change_before(8, keep));
    EXPECT_EQ(keep.atom_len(), 5u);
    CrdtChange drop = c;
    EXPECT_FALSE(trim_change_before(15, drop));
    CrdtChange cut = c;
    EXPECT_TRUE(trim_change_before(12, cut));
    EXPECT_EQ(cut.id, (ID{kPeer, 12}));
    EXPECT_EQ(cut.atom_len(), 3u);
    EXPECT_EQ(cut.lamport, 12u);

    std::vector<CrdtChange> out;
    collect_changes_after(VersionVector{{kPeer, 15}}, out, c);
    EXPECT_TRUE(out.empty());
    collect_changes_after(VersionVector{{kPeer, 13}}, out, c);
    collect_changes_after(VersionVector{}, out, c);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].id, (ID{kPeer, 13}));
    EXPECT_EQ(out[0].atom_len(), 2u);
    EXPECT_EQ(out[1].atom_len(), 5u);
}

// --- persistence ---

TEST(ChangeStorePersistence, AnEmptyStoreWritesOnlyItsVersion) {
    Doc doc;
    ChangeStore store = ChangeStore::new_in_memory(doc.arena, interval());
    store.persist_blocks({}, {});
    auto entries = store.kv_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, meta("fr"));
    EXPECT_EQ(entries[0].second.to_vec(), ByteVec{0x00});
    EXPECT_EQ(entries[1].first, meta("vv"));
    EXPECT_EQ(entries[1].second.to_vec(), ByteVec{0x00});
    auto bytes = store.export_all_blocks({}, {});
    ASSERT_TRUE(bytes.has_value());
    auto back = ChangeStore::from_exported(*bytes, std::make_shared<DocArena>(), interval());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->second.vv.empty());
    EXPECT_TRUE(back->second.frontiers.empty());
    EXPECT_FALSE(back->second.start.has_value());
}

TEST(ChangeStorePersistence, OnlyChangedBlocksAreRewritten) {
    History h(3, 2100, kSavedAsMade);
    h.store.persist_blocks(h.vv(), h.frontiers());
    const std::uint64_t encodes = block_encode_count();
    h.store.persist_blocks(h.vv(), h.frontiers());
    EXPECT_EQ(block_encode_count(), encodes);

    // The last block grows: rewritten under its key, stored_vv follows.
    h.store.insert_change(text_change(h.doc, ID{kPeer, h.end}, static_cast<Lamport>(h.end),
                                      Frontiers::from_ids(std::vector<ID>{ID{kPeer, h.end - 1}, ID{9, 0}}), 9, 10),
                          true, false);
    h.end += 10;
    h.store.persist_blocks(h.vv(), h.frontiers());
    EXPECT_EQ(block_encode_count(), encodes + 1);
    EXPECT_EQ(h.store.stored_vv(), h.vv());
    EXPECT_EQ(h.store.kv_entries().size(), 5u);  // three blocks, "fr", "vv"
    EXPECT_EQ(h.store.loaded_block(ID{kPeer, 4200})->counter_range().end, h.end);
}

// The stored blocks of a history, key and encoded size, in key order.
std::vector<std::pair<ID, std::size_t>> stored_blocks(const ChangeStore& store) {
    std::vector<std::pair<ID, std::size_t>> out;
    for (const auto& [k, v] : store.kv_entries()) {
        if (k.size() == kIdByteLen) out.emplace_back(id_from_bytes(ByteSpan(k)), v.size());
    }
    return out;
}

std::vector<CrdtChange> all_changes(ChangeStore& store) {
    std::vector<CrdtChange> out;
    EXPECT_TRUE(store.for_each_change([&](const CrdtChange& c) { out.push_back(c); }).has_value());
    return out;
}

// A save joins the sealed blocks it writes for the first time, each joined block under
// the stored limit, and keeps the peer's newest block as typing made it. The joined
// history reads back change for change, a load decodes the newest block only, and the
// next change goes there.
TEST(ChangeStorePersistence, ASaveJoinsTheSealedBlocksItWritesFirst) {
    History h(60, 2100);
    const std::vector<CrdtChange> made = all_changes(h.store);
    ASSERT_EQ(made.size(), 60u);
    const SharedBytes bytes = h.exported();
    const auto stored = stored_blocks(h.store);
    ASSERT_GE(stored.size(), 3u);
    ASSERT_LT(stored.size(), 10u);
    EXPECT_EQ(stored.back().first, (ID{kPeer, 59 * 2100}));
    EXPECT_LT(stored.back().second, BLOCK_SIZE_LIMIT);
    for (const auto& [key, size] : stored) EXPECT_LE(size, STORED_BLOCK_SIZE_LIMIT) << to_string(key);
    EXPECT_EQ(h.store.loaded_block_count(), stored.size());

    const std::uint64_t decodes = block_decode_count();
    Doc fresh;
    auto opened = ChangeStore::from_exported(bytes, fresh.arena, interval());
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    ChangeStore& store = opened->first;
    EXPECT_EQ(block_decode_count(), decodes + 1);
    EXPECT_EQ(store.loaded_block_count(), 1u);
    testutil::expect_same_changes(all_changes(store), *fresh.arena, made, *h.doc.arena);

    // The next change joins the newest block; the save rewrites that block alone.
    const auto before = store.kv_entries();
    store.insert_change(text_change(fresh, ID{kPeer, h.end}, static_cast<Lamport>(h.end),
                                    Frontiers(ID{kPeer, h.end - 1}), 60, 10),
                        true, false);
    store.persist_blocks(VersionVector{{kPeer, h.end + 10}}, Frontiers(ID{kPeer, h.end + 9}));
    EXPECT_EQ(store.loaded_block(stored.back().first)->counter_range().end, h.end + 10);
    const auto after = store.kv_entries();
    ASSERT_EQ(after.size(), before.size());
    // Entries in key order: the joined blocks, the newest block, "fr", "vv".
    for (std::size_t i = 0; i + 3 < after.size(); ++i) EXPECT_EQ(after[i].second.to_vec(), before[i].second.to_vec());
}

// Blocks written by an earlier save stay as they were stored: a later save joins only
// the blocks sealed since, and drops the bytes of a block it joins away.
TEST(ChangeStorePersistence, ALaterSaveJoinsOnlyBlocksSealedSinceTheLastOne) {
    History h(5, 2100);
    h.store.persist_blocks(h.vv(), h.frontiers());
    const auto first = stored_blocks(h.store);
    ASSERT_EQ(first.size(), 2u);  // the four sealed blocks joined, the newest
    auto add = [&](std::int64_t ts, std::size_t chars) {
        h.store.insert_change(text_change(h.doc, ID{kPeer, h.end}, static_cast<Lamport>(h.end),
                                          Frontiers(ID{kPeer, h.end - 1}), ts, chars),
                              true, false);
        h.end += static_cast<Counter>(chars);
    };
    add(5, 1000);  // still fits the newest block, which the first save wrote
    for (int i = 6; i < 13; ++i) add(i, 2100);
    h.store.persist_blocks(h.vv(), h.frontiers());
    const auto second = stored_blocks(h.store);
    // The first save's joined block as it was; its newest, grown and sealed since,
    // joined with the blocks after it under its own key; the newest.
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0], first[0]);
    EXPECT_EQ(second[1].first, first[1].first);
    EXPECT_EQ(second[2].first, (ID{kPeer, h.end - 2100}));
    auto reopened = ChangeStore::from_exported(h.exported(), std::make_shared<DocArena>(), interval());
    ASSERT_TRUE(reopened.has_value()) << reopened.error().debug();
    EXPECT_EQ(all_changes(reopened->first).size(), 13u);
}

// What a join refuses, block by block: it leaves both blocks as they were.
TEST(ChangeStoreBlocks, JoiningRefusesBlocksThatDoNotContinueOrDoNotFit) {
    Doc doc;
    auto block = [&](PeerID peer, Counter at, std::int64_t ts, std::size_t chars = 10) {
        CrdtChange c = text_change(doc, ID{peer, at}, static_cast<Lamport>(at), Frontiers(), ts, chars);
        const std::size_t estimate = c.storage_estimate();
        return ChangeBlock::from_change(std::move(c), estimate);
    };
    const ChangeBlock base = block(kPeer, 0, 100);
    struct Case {
        const char* name;
        ChangeBlock next;
        std::size_t limit;
        bool joins;
    };
    const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::vector<Case> cases;
    cases.push_back({"continues and fits", block(kPeer, 10, 200), STORED_BLOCK_SIZE_LIMIT, true});
    cases.push_back({"another peer", block(kPeer + 1, 10, 200), STORED_BLOCK_SIZE_LIMIT, false});
    cases.push_back({"a gap in the counters", block(kPeer, 11, 200), STORED_BLOCK_SIZE_LIMIT, false});
    cases.push_back({"an overlap", block(kPeer, 9, 200), STORED_BLOCK_SIZE_LIMIT, false});
    cases.push_back({"over the limit together", block(kPeer, 10, 200), base.size_estimate() + 1, false});
    cases.push_back({"a timestamp step past 64 bits", block(kPeer, 10, kMin), STORED_BLOCK_SIZE_LIMIT, false});
    for (Case& c : cases) {
        EXPECT_EQ(base.can_join(c.next, c.limit), c.joins) << c.name;
    }
    // A stored block not decoded joins nothing.
    ChangeBlock persisted = block(kPeer, 10, 200);
    const BlockBytes bytes = persisted.encoded_bytes(*doc.arena);
    auto encoded = ChangeBlock::from_encoded(bytes.bytes());
    ASSERT_TRUE(encoded.has_value());
    EXPECT_FALSE(base.can_join(*encoded, STORED_BLOCK_SIZE_LIMIT));

    ChangeBlock joined = base;
    joined.join(cases[0].next);
    EXPECT_EQ(joined.counter_range().end, 20);
    EXPECT_EQ(joined.lamport_end(), cases[0].next.lamport_end());
    EXPECT_EQ(joined.size_estimate(), base.size_estimate() + cases[0].next.size_estimate());
    ASSERT_EQ(joined.changes().size(), 2u);
    EXPECT_EQ(joined.changes()[1].timestamp, 200);
    EXPECT_EQ(base.changes().size(), 1u);  // the copy it was made from keeps its view
}

TEST(ChangeStorePersistence, ExportFromAStartVersion) {
    History h(2, 2100);
    auto all = h.store.export_from({}, {}, h.vv(), h.frontiers());
    ASSERT_TRUE(all.has_value());
    auto opened = ChangeStore::from_exported(*all, std::make_shared<DocArena>(), interval());
    ASSERT_TRUE(opened.has_value()) << opened.error().debug();
    EXPECT_FALSE(opened->second.start.has_value());
    bool has_sv = false;
    for (const auto& [k, v] : opened->first.kv_entries()) has_sv = has_sv || k == meta("sv");
    EXPECT_TRUE(has_sv);

    // A start inside the first change keeps only its tail.
    const VersionVector start{{kPeer, 1000}};
    auto tail = h.store.export_from(start, Frontiers(ID{kPeer, 999}), h.vv(), h.frontiers());
    ASSERT_TRUE(tail.has_value());
    auto cut = ChangeStore::from_exported(*tail, std::make_shared<DocArena>(), interval());
    ASSERT_TRUE(cut.has_value()) << cut.error().debug();
    ASSERT_TRUE(cut->second.start.has_value());
    EXPECT_EQ(cut->second.start->first, start);
    EXPECT_EQ(cut->first.start_vv(), start);
    EXPECT_FALSE(cut->first.find_change(ID{kPeer, 999})->has_value());
    auto first = *cut->first.find_change(ID{kPeer, 1000});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->change().id.counter, 1000);
    EXPECT_EQ(first->change().atom_len(), 1100u);
}

TEST(ChangeStorePersistence, ImportIsOnlyForAFreshStore) {
    History h(1, 10);
    const SharedBytes bytes = h.exported();
    Doc doc;
    ChangeStore once = ChangeStore::new_in_memory(doc.arena, interval());
    once.persist_blocks({}, {});  // "vv" and "fr" only: still fresh
    EXPECT_TRUE(once.import_all(bytes).has_value());

    ChangeStore used = ChangeStore::new_in_memory(doc.arena, interval());
    const ByteVec block_key_bytes = key_of(ID{kPeer, 0});
    used.kv_set_for_test(block_key_bytes, SharedBytes(ByteVec{1}));
    used.kv_set_for_test(text_key("vv"), SharedBytes(ByteVec{0}));
    used.kv_set_for_test(text_key("fr"), SharedBytes(ByteVec{0}));
    try {
        (void)used.import_all(bytes);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "kv store should be empty when using decode_all");
    }
}

TEST(ChangeStorePersistence, BadTablesAreRefused) {
    History h(2, 2100);
    const SharedBytes good = h.exported();
    // Real blocks of the history to rearrange.
    std::vector<std::pair<ByteVec, ByteVec>> entries;
    for (const auto& [k, v] : h.store.kv_entries()) entries.emplace_back(k, v.to_vec());
    ASSERT_EQ(entries.size(), 4u);  // two blocks, "fr", "vv"
    const ByteVec block0 = entries[0].second;
    const ByteVec block1 = entries[1].second;
    const ByteVec vv = h.vv().encode();
    const ByteVec fr = h.frontiers().encode();
    // A block of the same peer covering [1000, 1500).
    Doc other;
    ChangeStore mid = ChangeStore::new_in_memory(other.arena, interval());
    mid.insert_change(text_change(other, ID{kPeer, 1000}, 1000, Frontiers(ID{kPeer, 999}), 0, 500), true, false);
    mid.persist_blocks(VersionVector{{kPeer, 1500}}, Frontiers(ID{kPeer, 1499}));
    const ByteVec block_mid = mid.kv_entries()[0].second.to_vec();

    struct Case {
        const char* name;
        std::vector<std::pair<ByteVec, ByteVec>> table;
    };
    const std::vector<Case> cases = {
        {"no vv", {{key_of(ID{kPeer, 0}), block0}, {key_of(ID{kPeer, 2100}), block1}, {meta("fr"), fr}}},
        {"fr names an absent id",
         {{key_of(ID{kPeer, 0}), block0}, {key_of(ID{kPeer, 2100}), block1}, {meta("vv"), vv},
          {meta("fr"), Frontiers(ID{99, 0}).encode()}}},
        {"vv claims more than the blocks hold",
         {{key_of(ID{kPeer, 0}), block0}, {key_of(ID{kPeer, 2100}), block1}, {meta("vv"), VersionVector{{kPeer, 5000}}.encode()},
          {meta("fr"), fr}}},
        {"a key that is not the block's first id",
         {{key_of(ID{kPeer, 0}), block0}, {key_of(ID{kPeer, 2101}), block1}, {meta("vv"), vv}, {meta("fr"), fr}}},
        {"overlapping blocks",
         {{key_of(ID{kPeer, 0}), block0}, {key_of(ID{kPeer, 2100}), block1}, {key_of(ID{kPeer, 1000}), block_mid},
          {meta("vv"), vv}, {meta("fr"), fr}}},
        {"a missing block", {{key_of(ID{kPeer, 2100}), block1}, {meta("vv"), vv}, {meta("fr"), fr}}},
    };
    // A damaged table is refused when it loads or, for damage below the latest version,
    // by the first lookup that reaches it: an id the table claims is then an error, or
    // has no block (which the history graph reports as the same corruption).
    auto refusal = [](const std::vector<std::pair<ByteVec, ByteVec>>& table) -> std::optional<VeskError> {
        auto r = ChangeStore::from_exported(table_of(table), std::make_shared<DocArena>(), interval());
        if (!r.has_value()) return r.error();
        for (const auto& [peer, end] : r->second.vv.entries()) {
            for (Counter c = 0; c < end; c += 100) {
                auto nodes = r->first.dag_nodes_of_block_containing(ID{peer, c});
                if (!nodes.has_value()) return nodes.error();
                if (!nodes->has_value()) return VeskError::of(VeskError::Kind::DecodeDataCorruptionError);
            }
        }
        return std::nullopt;
    };
    for (const Case& c : cases) {
        const std::optional<VeskError> e = refusal(c.table);
        ASSERT_TRUE(e.has_value()) << c.name;
        EXPECT_TRUE(is_corruption(*e)) << c.name << ": " << e->debug();
    }
    EXPECT_FALSE(refusal(entries).has_value());
    auto empty = ChangeStore::from_exported(SharedBytes(), std::make_shared<DocArena>(), interval());
    ASSERT_FALSE(empty.has_value());
    EXPECT_TRUE(is_corruption(empty.error()));

    // An undecodable block gives its own error, whatever "vv" says.
    ByteVec broken = block1;
    broken.resize(broken.size() - 3);
    auto r = ChangeStore::from_exported(
        table_of({{key_of(ID{kPeer, 0}), block0}, {key_of(ID{kPeer, 2100}), broken}, {meta("vv"), vv}, {meta("fr"), fr}}),
        std::make_shared<DocArena>(), interval());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VeskError::Kind::DecodeError);

    EXPECT_TRUE(ChangeStore::from_exported(good, std::make_shared<DocArena>(), interval()).has_value());
}

}  // namespace
}  // namespace vesk
