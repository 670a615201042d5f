/*
 * Drives an in-memory key-value store through writes, removals, imports, exports and scans, and
 * checks what reads return afterwards. New writes sit in a memory table above a stack of sorted
 * tables; an import adds a table on top, and an export folds the layers into the bytes of one
 * table. Tests about cost read the export statistics or a table's count of block decodes, so the
 * order of reads within them is part of what they check. The closing tests walk LZ4 frames by hand
 * and exchange them with the system lz4 tool.
 */
#include "vesk/history/kv/mem_store.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>

#include "kv_test_util.hpp"
#include "vesk/history/kv/compress.hpp"

namespace vesk {
namespace {

using testing::b;
using testing::s;
using testing::text;

// An absent key and a failed lookup both come back as nullopt, but a failed lookup also marks the
// test as failed, so the two cannot be confused in the report.
std::optional<std::string> get(const KvStore& kv, std::string_view key) {
    auto v = kv.get(s(key));
    EXPECT_TRUE(v.has_value());
    if (!v.has_value() || !v->has_value()) return std::nullopt;
    return text(**v);
}

// Collects the keys a full scan gives, in key order. Seed 0 walks forward only; another seed takes
// each step from a randomly chosen end, which checks that the two cursors meet without skipping or
// repeating a key.
std::vector<std::string> keys_of(const KvStore& kv, unsigned seed = 0) {
    auto scan = kv.scan(Bound::unbounded(), Bound::unbounded());
    EXPECT_TRUE(scan.has_value());
    std::vector<std::string> front, back;
    std::mt19937 rng(seed);
    while (true) {
        bool forward = seed == 0 || rng() % 2 == 0;
        auto e = forward ? (*scan)->next() : (*scan)->next_back();
        EXPECT_TRUE(e.has_value());
        // The first empty answer from either end stops the walk, so an end that runs dry too early
        // loses keys and shows up in the caller's comparison.
        if (!e->has_value()) break;
        (forward ? front : back).push_back(text((*e)->first));
    }
    // Keys taken from the back arrive in falling order and are turned round here: front {k1} and
    // back {k4, k3, k2} give k1, k2, k3, k4.
    front.insert(front.end(), back.rbegin(), back.rend());
    return front;
}

TEST(MemKvStore, RemoveHidesButSizeCounts) {
    MemKvStore kv;
    kv.set(s("k"), b("v"));
    // A removal hands back the value it hid.
    EXPECT_EQ(*kv.remove(s("k")), std::optional<SharedBytes>(b("v")));
    EXPECT_FALSE(get(kv, "k").has_value());
    EXPECT_FALSE(*kv.contains_key(s("k")));
    EXPECT_EQ(*kv.len(), 0u);
    EXPECT_TRUE(*kv.is_empty());
    // The removed key still has an entry that marks the deletion. `size` counts that entry, while
    // `len` and `is_empty` look at live keys.
    EXPECT_EQ(kv.size(), 1u);
}

// The removed key lives only in an imported table, so the removal has to be remembered in memory
// to hide it, and then has to take the key out of the exported table.
TEST(MemKvStore, DeletionSurvivesExport) {
    MemKvStore kv;
    kv.set(s("a"), b("1"));
    kv.set(s("b"), b("2"));
    auto first = kv.export_all();
    ASSERT_TRUE(first.has_value());
    MemKvStore other;
    ASSERT_TRUE(other.import_all(*first).has_value());
    (void)other.remove(s("a"));
    EXPECT_FALSE(get(other, "a").has_value());
    auto second = other.export_all();
    ASSERT_TRUE(second.has_value());
    // Asked again after the export: once the deletion has been folded into the new table, the old
    // value must not show through.
    EXPECT_FALSE(get(other, "a").has_value());
    auto table = SsTable::import_all(*second, true);
    ASSERT_TRUE(table.has_value());
    EXPECT_FALSE(*table->contains_key(s("a")));
    EXPECT_EQ(get(other, "b"), "2");
}

TEST(MemKvStore, LaterImportWins) {
    // Each table holds the shared key `k` and one key of its own, so a merge has both a conflict
    // to settle and keys to keep from either side.
    auto table_with = [](std::string_view v) {
        MemKvStore kv;
        kv.set(s("k"), b(v));
        // The span points into a temporary string, which lives until the end of this statement and
        // so until `set` has returned.
        kv.set(s(std::string("only") + std::string(v)), b("x"));
        return *kv.export_all();
    };
    MemKvStore kv;
    ASSERT_TRUE(kv.import_all(table_with("old")).has_value());
    ASSERT_TRUE(kv.import_all(table_with("new")).has_value());
    EXPECT_EQ(get(kv, "k"), "new");
    // Both tables hold `k`, yet a scan over just that key must give one entry, with the newer
    // value.
    auto scan = kv.scan(Bound::included(s("k")), Bound::included(s("k")));
    ASSERT_TRUE(scan.has_value());
    auto e = (*scan)->next();
    ASSERT_TRUE(e.has_value() && e->has_value());
    EXPECT_EQ(text((*e)->second), "new");
    EXPECT_FALSE((*scan)->next()->has_value());
    auto merged = kv.export_all();
    ASSERT_TRUE(merged.has_value());
    // Reading the exported bytes on their own shows that the older value is also gone from the
    // merged table, not merely hidden by the store.
    auto table = SsTable::import_all(*merged, true);
    EXPECT_EQ(text(table->get(s("k"))->value()), "new");
    EXPECT_EQ(keys_of(kv), (std::vector<std::string>{"k", "onlynew", "onlyold"}));
}

TEST(MemKvStore, EmptyExportsAndImports) {
    MemKvStore fresh;
    // A store without entries exports zero bytes, and importing zero bytes succeeds without adding
    // a table, so an empty store survives the round trip.
    EXPECT_TRUE(fresh.export_all()->empty());
    EXPECT_TRUE(fresh.import_all(SharedBytes()).has_value());
    EXPECT_EQ(fresh.ss_table().size(), 0u);

    MemKvStore kv;
    kv.set(s("a"), b("1"));
    (void)kv.remove(s("a"));
    // A deletion with nothing below it leaves no entry to write, so the result is empty like that
    // of a fresh store.
    EXPECT_TRUE(kv.export_all()->empty());
    EXPECT_EQ(kv.mem_table().size(), 1u);  // kept as it was
}

TEST(MemKvStore, UnchangedExportReusesTheBytes) {
    MemKvStore kv;
    // Zero-padded numbers make byte order match number order; without the padding `k10` would sort
    // before `k2`.
    for (int i = 0; i < 100; ++i) kv.set(s(fmt::format("k{:03}", i)), b(std::string(50, 'v')));
    auto one = kv.export_all();
    ASSERT_TRUE(one.has_value());
    EXPECT_TRUE(kv.last_export_stats().rebuilt);
    auto two = kv.export_all();
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(*one, *two);
    // Stricter than equal contents: the second export must return the very buffer of the first,
    // not a fresh encoding that happens to match.
    EXPECT_TRUE(SharedBytes::same_buffer(*one, *two));
    EXPECT_FALSE(kv.last_export_stats().rebuilt);
    EXPECT_EQ(kv.last_export_stats().blocks_encoded, 0u);
}

// Builds three layers that overlap: multiples of 2 in the older table, of 3 in the newer one and
// of 5 in memory. A scan has to merge them from both ends and give each live key once.
TEST(MemKvStore, AlternatingScanVisitsEveryKeyOnce) {
    MemKvStore kv;
    std::vector<std::string> expected;
    MemKvStore older;
    for (int i = 0; i < 300; i += 2) older.set(s(fmt::format("k{:04}", i)), b(std::string(40, 'o')));
    ASSERT_TRUE(kv.import_all(*older.export_all()).has_value());
    MemKvStore newer;
    for (int i = 0; i < 300; i += 3) newer.set(s(fmt::format("k{:04}", i)), b(std::string(40, 'n')));
    ASSERT_TRUE(kv.import_all(*newer.export_all()).has_value());
    // An empty value stands for a deletion, so multiples of 10 are hidden although the older table
    // holds them.
    for (int i = 0; i < 300; i += 5) kv.set(s(fmt::format("k{:04}", i)), i % 10 == 0 ? SharedBytes() : b("m"));
    for (int i = 0; i < 300; ++i) {
        // For example, 20 is in the older table but deleted in memory, so absent; 25 is in memory
        // alone, so present; 15 is in both the newer table and memory and must appear once. In
        // all, 220 numbers below 300 divide by 2, 3 or 5, and 30 of them are deleted, which leaves
        // 190 keys.
        bool present = (i % 2 == 0 || i % 3 == 0 || i % 5 == 0) && i % 10 != 0;
        if (present) expected.push_back(fmt::format("k{:04}", i));
    }
    for (unsigned seed = 0; seed < 10; ++seed) EXPECT_EQ(keys_of(kv, seed), expected) << seed;
    // The count has to agree with the scan: adding up the layers' sizes would count shared keys
    // twice and deleted ones too.
    EXPECT_EQ(*kv.len(), expected.size());
}

TEST(MemKvStore, CompareAndSwapOnAbsentKeys) {
    MemKvStore kv;
    // An expected value of nullopt means the key must be absent, so this swap creates it and the
    // same call fails once it exists.
    EXPECT_TRUE(*kv.compare_and_swap(s("k"), std::nullopt, b("1")));
    EXPECT_FALSE(*kv.compare_and_swap(s("k"), std::nullopt, b("2")));
    EXPECT_TRUE(*kv.compare_and_swap(s("k"), s("1"), b("2")));
    (void)kv.remove(s("k"));
    // A removed key counts as absent here, even though its deletion entry is still in the store.
    EXPECT_TRUE(*kv.compare_and_swap(s("k"), std::nullopt, b("3")));
    EXPECT_EQ(get(kv, "k"), "3");
}

TEST(MemKvStore, FailedImportLeavesTheStoreUsable) {
    MemKvStore source;
    for (int i = 0; i < 50; ++i) source.set(s(fmt::format("k{:03}", i)), b("value"));
    ByteVec bytes = source.export_all()->to_vec();
    // The XOR changes the last byte whatever it was. Damage here is noticed by the import itself,
    // unlike damage inside a block, which shows when the block is read.
    bytes.back() ^= 0x5A;
    MemKvStore kv;
    kv.set(s("mine"), b("1"));
    auto r = kv.import_all(SharedBytes(bytes));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Decode error: (Invalid bytes)");
    // The checked import fails on the same bytes but reports a typed error, whose kind can be
    // tested instead of its text.
    auto checked = kv.import_all_checked(SharedBytes(bytes));
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind(), VeskError::Kind::DecodeError);
    EXPECT_EQ(get(kv, "mine"), "1");
    // The refused bytes must not leave a half-added table behind, and the entry written before is
    // still readable.
    EXPECT_EQ(kv.ss_table().size(), 0u);
}

TEST(MemKvStore, ValueOverTheTableLimitFailsTheExportNamingTheLimit) {
    MemKvStore kv;
    kv.set(s("small"), b("1"));
    // This export moves `small` into a table first, so the failing export below starts from a
    // store with both a table and a new write.
    ASSERT_TRUE(kv.export_all().has_value());
    // One byte over the limit, the smallest size that must fail: 268435456 + 1 = 268435457, the
    // number the message names.
    kv.set(s("huge"), SharedBytes(ByteVec(kLargeBlockCap + 1)));
    auto r = kv.export_all();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(),
              "Unknown Error (sorted table value of 268435457 bytes exceeds the 268435456-byte (256 MiB) limit)");
    // Nothing is cut or dropped: the store exports again once the value fits.
    kv.set(s("huge"), b("fits"));
    auto again = kv.export_all();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(get(kv, "small"), "1");
    EXPECT_EQ(get(kv, "huge"), "fits");
}

TEST(MemKvStore, OneKeyChangeReencodesOnlyNearbyBlocks) {
    MemKvStore kv;
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        // Each value is 60 to 119 copies of one letter, so the entries differ in length and the
        // blocks do not all hold the same number of them.
        std::string value(60 + rng() % 60, static_cast<char>('a' + rng() % 26));
        kv.set(s(fmt::format("key{:05}", i)), b(value));
    }
    auto first = kv.export_all();
    ASSERT_TRUE(first.has_value());
    // Read after the export, since the export is what puts a table into the store.
    std::size_t blocks = kv.ss_table().front()->block_count();
    // More than 20 blocks make a bound of 3 meaningful, and keep the unsigned `blocks - 3` below
    // from wrapping.
    ASSERT_GT(blocks, 20u);
    kv.set(s("key01000"), b("changed"));
    auto second = kv.export_all();
    ASSERT_TRUE(second.has_value());
    // Looked at after the second export, so the counts describe the one-key change and not the
    // first full write.
    const auto& stats = kv.last_export_stats();
    EXPECT_LE(stats.blocks_encoded, 3u);
    EXPECT_GE(stats.blocks_reused, blocks - 3);
    EXPECT_EQ(get(kv, "key01000"), "changed");
    EXPECT_EQ(*kv.len(), 2000u);
}

// Saving a loaded table after a small edit decodes only the blocks near the edit: the
// others are copied by their stored bytes. The result holds every entry and
// is the same whichever loaded copy makes it.
TEST(MemKvStore, AnEditToALoadedTableDecodesOnlyTheBlocksItTouches) {
    // The arguments are the block size, the compression type and whether blocks may be written
    // uncompressed on request, in the order `debug` prints them.
    MemKvStore source(4096, CompressionType::LZ4, false);
    std::mt19937 rng(11);
    std::map<std::string, std::string> model;
    for (int i = 0; i < 2000; ++i) {
        std::string value;
        for (int k = 0; k < 60; ++k) value.push_back("0123456789abcdef"[rng() % 16]);
        // Keys use even numbers, from key00000 to key03998, which leaves gaps: key02001 is a new
        // key that falls between two stored ones.
        model[fmt::format("key{:05}", i * 2)] = value;
        source.set(s(fmt::format("key{:05}", i * 2)), b(value));
    }
    const SharedBytes saved = *source.export_all();
    struct Case {
        const char* name;
        // An edit changes the store and a plain map in the same way, so the map says what the
        // saved result must hold.
        std::function<void(KvStore&, std::map<std::string, std::string>&)> edit;
    };
    const std::vector<Case> cases = {
        {"first key", [](KvStore& kv, auto& m) { kv.set(s("key00000"), b("x")); m["key00000"] = "x"; }},
        {"middle key", [](KvStore& kv, auto& m) { kv.set(s("key02000"), b("x")); m["key02000"] = "x"; }},
        {"last key", [](KvStore& kv, auto& m) { kv.set(s("key03998"), b("x")); m["key03998"] = "x"; }},
        {"new key between", [](KvStore& kv, auto& m) { kv.set(s("key02001"), b("y")); m["key02001"] = "y"; }},
        {"new key after all", [](KvStore& kv, auto& m) { kv.set(s("zz"), b("z")); m["zz"] = "z"; }},
        {"removed key", [](KvStore& kv, auto& m) { (void)kv.remove(s("key01000")); m.erase("key01000"); }},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> want = model;
        ByteVec first_result;
        // The same edit is made on two stores loaded from the same bytes, and their exports must
        // be identical byte for byte.
        for (int copy = 0; copy < 2; ++copy) {
            MemKvStore kv(4096, CompressionType::LZ4, false);
            ASSERT_TRUE(kv.import_all(saved).has_value()) << c.name;
            // Holding the loaded table keeps it alive after the export has put a new one in its
            // place, so its decode count can still be read.
            std::shared_ptr<const SsTable> loaded = kv.ss_table().front();
            ASSERT_GT(loaded->block_count(), 20u);
            std::map<std::string, std::string> scratch = model;
            c.edit(kv, scratch);
            if (copy == 0) want = scratch;
            auto out = kv.export_all();
            ASSERT_TRUE(out.has_value()) << c.name;
            // The edited block and the few around it whose entries are regrouped.
            EXPECT_LE(loaded->block_decodes(), 4u) << c.name;
            if (copy == 0) {
                first_result = out->to_vec();
            } else {
                EXPECT_EQ(out->to_vec(), first_result) << c.name;
            }
        }
        // The result is read through a fresh store, so what is checked comes from the written
        // bytes and not from blocks either copy had in memory.
        MemKvStore back(4096, CompressionType::LZ4, false);
        ASSERT_TRUE(back.import_all(SharedBytes(first_result)).has_value()) << c.name;
        std::map<std::string, std::string> got;
        for (const std::string& k : keys_of(back)) got[k] = *get(back, k);
        EXPECT_EQ(got, want) << c.name;
    }
}

// Works like `keys_of` but keeps the values too and takes a scan the caller opened, so two kinds
// of scan can be compared under the same sequence of steps.
std::vector<std::pair<std::string, std::string>> entries_of(KvScan& scan, unsigned seed) {
    std::vector<std::pair<std::string, std::string>> front, back;
    std::mt19937 rng(seed);
    while (true) {
        bool forward = seed == 0 || rng() % 2 == 0;
        auto e = forward ? scan.next() : scan.next_back();
        EXPECT_TRUE(e.has_value());
        // Stops on an error as well as at the end, because a failed step has no entry to look
        // into.
        if (!e.has_value() || !e->has_value()) break;
        (forward ? front : back).emplace_back(text((*e)->first), text((*e)->second));
    }
    front.insert(front.end(), back.rbegin(), back.rend());
    return front;
}

TEST(MemKvStore, ScanOnceYieldsWhatScanYields) {
    MemKvStore kv(4096, CompressionType::LZ4, false);
    MemKvStore older(4096, CompressionType::LZ4, false);
    for (int i = 0; i < 600; i += 2) older.set(s(fmt::format("k{:04}", i)), b(fmt::format("o{}", std::string(60, 'o'))));
    ASSERT_TRUE(kv.import_all(*older.export_all()).has_value());
    MemKvStore newer(4096, CompressionType::LZ4, false);
    for (int i = 0; i < 600; i += 3) newer.set(s(fmt::format("k{:04}", i)), b(fmt::format("n{}", i)));
    ASSERT_TRUE(kv.import_all(*newer.export_all()).has_value());
    // Memory again overrides both tables: odd multiples of 5 get a new value and multiples of 10
    // are deleted.
    for (int i = 0; i < 600; i += 5) kv.set(s(fmt::format("k{:04}", i)), i % 10 == 0 ? SharedBytes() : b("m"));
    struct Case {
        const char* name;
        Bound start;
        Bound end;
    };
    // The bounds are chosen against the layers. k0101 and k0499 are not stored, so those ends fall
    // between keys; k0102 and k0498 are live, so excluding them must drop an entry. k0300 is in
    // both tables but deleted in memory, so that range yields nothing, like the ranges before and
    // after all keys.
    const std::vector<Case> cases = {
        {"everything", Bound::unbounded(), Bound::unbounded()},
        {"inside blocks", Bound::included(s("k0101")), Bound::excluded(s("k0499"))},
        {"excluded ends", Bound::excluded(s("k0102")), Bound::excluded(s("k0498"))},
        {"one key", Bound::included(s("k0300")), Bound::included(s("k0300"))},
        {"before all", Bound::unbounded(), Bound::excluded(s("k0000"))},
        {"after all", Bound::included(s("z")), Bound::unbounded()},
    };
    for (const Case& c : cases) {
        for (unsigned seed = 0; seed < 4; ++seed) {
            // A walk uses up its scan, so both are opened anew for each seed; equal seeds then
            // make both take the same ends in the same order.
            auto want = kv.scan(c.start, c.end);
            auto got = kv.scan_once(c.start, c.end);
            ASSERT_TRUE(want.has_value() && got.has_value()) << c.name;
            EXPECT_EQ(entries_of(**got, seed), entries_of(**want, seed)) << c.name << " " << seed;
        }
    }
}

TEST(MemKvStore, ScanOnceLeavesTheBlockCacheAsItWas) {
    MemKvStore source(4096, CompressionType::LZ4, false);
    for (int i = 0; i < 2000; ++i) source.set(s(fmt::format("k{:05}", i)), b(fmt::format("v{}", i * 7919)));
    const SharedBytes saved = *source.export_all();
    // Counts the entries of a full walk, using either kind of scan. The callers compare the
    // table's decode count around it.
    auto walk = [](const KvStore& kv, bool once) {
        auto scan = once ? kv.scan_once(Bound::unbounded(), Bound::unbounded())
                         : kv.scan(Bound::unbounded(), Bound::unbounded());
        EXPECT_TRUE(scan.has_value());
        std::size_t n = 0;
        while (true) {
            auto e = (*scan)->next();
            EXPECT_TRUE(e.has_value());
            if (!e.has_value() || !e->has_value()) return n;
            ++n;
        }
    };
    MemKvStore kv(4096, CompressionType::LZ4, false);
    ASSERT_TRUE(kv.import_all(saved).has_value());
    std::shared_ptr<const SsTable> table = kv.ss_table().front();
    const std::uint64_t blocks = table->block_count();
    ASSERT_GT(blocks, 5u);
    // Each block once, and none kept: the walks after it decode every block again.
    EXPECT_EQ(walk(kv, true), 2000u);
    // The count equals the number of blocks exactly, so the import decoded none of them and the
    // walk did not decode any twice.
    EXPECT_EQ(table->block_decodes(), blocks);
    EXPECT_EQ(walk(kv, true), 2000u);
    EXPECT_EQ(table->block_decodes(), 2 * blocks);
    EXPECT_EQ(walk(kv, false), 2000u);
    // The ordinary scan finds nothing kept by the two walks before it and decodes all blocks a
    // third time, but this time they stay cached.
    EXPECT_EQ(table->block_decodes(), 3 * blocks);
    // Blocks a cached walk kept still serve it and point reads.
    EXPECT_EQ(walk(kv, true), 2000u);
    EXPECT_EQ(get(kv, "k01234"), fmt::format("v{}", 1234 * 7919));
    // With 10 blocks the count would go 10, 20, 30 and then stay at 30 through the last walk and
    // the point read.
    EXPECT_EQ(table->block_decodes(), 3 * blocks);
    // A walk within one block decodes it once.
    MemKvStore fresh(4096, CompressionType::LZ4, false);
    ASSERT_TRUE(fresh.import_all(saved).has_value());
    auto one = fresh.scan_once(Bound::included(s("k01000")), Bound::included(s("k01000")));
    ASSERT_TRUE(one.has_value());
    auto e = (*one)->next();
    ASSERT_TRUE(e.has_value() && e->has_value());
    EXPECT_EQ(text((*e)->first), "k01000");
    // Asking past the end must not open the following block, or the count below would be 2.
    EXPECT_FALSE((*one)->next()->has_value());
    EXPECT_EQ(fresh.ss_table().front()->block_decodes(), 1u);
}

// A store whose readers keep what they get: a block leaves the cache once each of its
// entries was got, however the gets are ordered, and stays while some are still unread.
TEST(MemKvStore, ReleasingReadBlocksKeepsABlockUntilEachEntryWasGot) {
    constexpr int kKeys = 2000;
    // Short values put hundreds of entries in a block, long ones a few dozen, and a
    // value longer than a block is a block of its own.
    for (std::size_t pad : {std::size_t{0}, std::size_t{100}, std::size_t{5000}}) {
        // With 5000 bytes of padding each value fills a block alone, so 40 keys already give
        // plenty of blocks.
        const int keys = pad > 4096 ? 40 : kKeys;
        auto value_of = [pad](int i) { return fmt::format("v{}{}", i * 7919, std::string(pad, 'p')); };
        MemKvStore source(4096, CompressionType::LZ4, false);
        for (int i = 0; i < keys; ++i) source.set(s(fmt::format("k{:05}", i)), b(value_of(i)));
        const SharedBytes saved = *source.export_all();
        // Every key once, scattered over the blocks (1237 is prime to 2000 and to 40).
        auto get_all = [&](const KvStore& kv) {
            for (int n = 0; n < keys; ++n) {
                // Stepping by a number prime to the key count reaches each key exactly once: with
                // 2000 keys the order starts 0, 1237, 474, and with 40 keys it starts 0, 37, 34.
                const int i = (n * 1237) % keys;
                // A failed ASSERT returns from the lambda only, so the test goes on with the
                // checks after the call.
                ASSERT_EQ(get(kv, fmt::format("k{:05}", i)), value_of(i)) << i;
            }
        };
        for (bool release : {false, true}) {
            SCOPED_TRACE(fmt::format("padding {}, {}", pad, release ? "released once read" : "kept"));
            MemKvStore kv(4096, CompressionType::LZ4, false);
            kv.set_release_read_blocks(release);
            ASSERT_TRUE(kv.import_all(saved).has_value());
            const std::shared_ptr<const SsTable> table = kv.ss_table().front();
            const std::uint64_t blocks = table->block_count();
            ASSERT_GT(blocks, 5u);
            // Scattered gets decode each block once either way: a block still being read stays.
            get_all(kv);
            EXPECT_EQ(table->block_decodes(), blocks);
            // Read whole, released blocks are decoded again by the next walk; kept ones are not.
            get_all(kv);
            EXPECT_EQ(table->block_decodes(), release ? 2 * blocks : blocks);
            // One entry got again and again: its block is decoded at most once more and
            // then stays while it has other entries unread since it came back.
            const std::uint64_t before = table->block_decodes();
            // Tells whether a value is longer than the block size of 4096 and so has no neighbours
            // in its block.
            const bool alone = pad > 4096;
            for (int round = 0; round < 5; ++round) EXPECT_EQ(get(kv, "k00012"), value_of(12));
            // After two full passes a releasing store has dropped its blocks. An entry alone in
            // its block completes it at each get, so five gets decode five times. In a shared
            // block the first get brings it back, and repeats of the same entry do not count as
            // reading the others, so it stays: one decode. A store that keeps blocks adds none.
            EXPECT_EQ(table->block_decodes(), before + (release ? (alone ? 5 : 1) : 0));
        }
    }
}

// A block whose bytes a reader still holds stays cached when each entry was read:
// dropping it would free nothing, and reading it again would decode a second copy.
TEST(MemKvStore, ReleasingReadBlocksKeepsABlockWhoseBytesAreStillHeld) {
    MemKvStore source(4096, CompressionType::LZ4, false);
    for (int i = 0; i < 2000; ++i) source.set(s(fmt::format("k{:05}", i)), b(fmt::format("v{}", i * 7919)));
    MemKvStore kv(4096, CompressionType::LZ4, false);
    kv.set_release_read_blocks(true);
    ASSERT_TRUE(kv.import_all(*source.export_all()).has_value());
    const std::shared_ptr<const SsTable> table = kv.ss_table().front();
    const std::uint64_t blocks = table->block_count();
    auto get_all = [&] {
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(get(kv, fmt::format("k{:05}", i)), fmt::format("v{}", i * 7919)) << i;
    };
    // The value kept here refers to bytes of the first block, which is what stops that block from
    // being dropped during the walks.
    std::optional<SharedBytes> held = *kv.get(s("k00000"));
    ASSERT_TRUE(held.has_value());
    get_all();
    get_all();
    // Every block but the first was dropped after the first walk and decoded again.
    EXPECT_EQ(table->block_decodes(), 2 * blocks - 1);
    // Let go, the first block leaves at its next read and comes back at the one after.
    held.reset();
    EXPECT_EQ(get(kv, "k00001"), fmt::format("v{}", 7919));
    // This read is still served from the cached copy, so the count does not move; the block is
    // dropped afterwards.
    EXPECT_EQ(table->block_decodes(), 2 * blocks - 1);
    EXPECT_EQ(get(kv, "k00001"), fmt::format("v{}", 7919));
    EXPECT_EQ(table->block_decodes(), 2 * blocks);
}

// The setting follows the store: into the table an export writes and into clones.
TEST(MemKvStore, ReleasingReadBlocksHoldsForWrittenTablesAndClones) {
    MemKvStore kv(4096, CompressionType::LZ4, false);
    kv.set_release_read_blocks(true);
    for (int i = 0; i < 1000; ++i) kv.set(s(fmt::format("k{:05}", i)), b(fmt::format("v{}", i)));
    // The export leaves the store holding the table it wrote, which the loop below then reads
    // from.
    ASSERT_FALSE(kv.export_all()->empty());
    auto copy = kv.clone_store();
    for (const KvStore* store : std::vector<const KvStore*>{&kv, copy.get()}) {
        // A clone comes back as the general store type. Casting to a reference throws if it is
        // some other kind of store, which fails the test.
        const auto& mem = dynamic_cast<const MemKvStore&>(*store);
        EXPECT_TRUE(mem.release_read_blocks());
        const std::shared_ptr<const SsTable> table = mem.ss_table().front();
        EXPECT_TRUE(table->release_read_blocks());
        for (int pass = 1; pass <= 2; ++pass) {
            for (int i = 0; i < 1000; ++i) ASSERT_EQ(get(*store, fmt::format("k{:05}", i)), fmt::format("v{}", i));
            // The clone is walked after the original, yet its count must also begin at zero, so
            // the two cannot share one table's cache and counter.
            EXPECT_EQ(table->block_decodes(), pass * table->block_count());
        }
    }
}

// A table whose first block's bytes are overwritten, imported into `kv`.
void import_corrupt_table(MemKvStore& kv) {
    MemKvStore source(4096, CompressionType::LZ4, false);
    for (int i = 0; i < 60; ++i) source.set(s(fmt::format("k{:03}", i)), b(std::string(100, 'q')));
    ByteVec bytes = source.export_all()->to_vec();
    // Changes stored bytes near the start of the table and leaves the rest as written.
    for (std::size_t i = 14; i < 30; ++i) bytes[i] = 0xEE;
    // The import is expected to succeed, since block contents are checked when a block is read;
    // the tests using this need the error to come later.
    ASSERT_TRUE(kv.import_all(SharedBytes(bytes)).has_value());
}

// Walks a scan to its end; the first error met, if any.
template <typename Scan>
std::optional<VeskError> first_scan_error(Scan& scan) {
    // An error can come from opening the scan or from a later step, and callers get it the same
    // way in both cases.
    if (!scan.has_value()) return scan.error();
    while (true) {
        auto e = (*scan)->next();
        if (!e.has_value()) return e.error();
        if (!e->has_value()) return std::nullopt;
    }
}

TEST(MemKvStore, ScanOnceOverACorruptBlockFails) {
    MemKvStore kv;
    import_corrupt_table(kv);
    auto scan = kv.scan_once(Bound::unbounded(), Bound::unbounded());
    // Comparing an optional with a plain error is true only when it holds that error, so a scan
    // that reached its end would fail here.
    EXPECT_EQ(first_scan_error(scan), VeskError::decode_error("Invalid bytes"));
}

TEST(MemKvStore, CorruptBlockSurfacesAsDecodeError) {
    MemKvStore kv;
    import_corrupt_table(kv);
    // k001 lies in the first block, the one with the overwritten bytes, so a point read has to
    // decode it and fail.
    auto g = kv.get(s("k001"));
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error(), VeskError::decode_error("Invalid bytes"));
    auto scan = kv.scan(Bound::unbounded(), Bound::unbounded());
    EXPECT_TRUE(first_scan_error(scan).has_value());
}

TEST(MemKvStore, CloneIsIndependent) {
    MemKvStore kv;
    kv.set(s("a"), b("1"));
    // The export puts `a` into a table while `b` stays in memory, so the clone has to carry over
    // both layers.
    ASSERT_TRUE(kv.export_all().has_value());
    kv.set(s("b"), b("2"));
    auto copy = kv.clone_store();
    kv.set(s("a"), b("9"));
    EXPECT_EQ(get(*copy, "a"), "1");
    EXPECT_EQ(get(*copy, "b"), "2");
    // The store was built without arguments, so this also pins the default settings and shows that
    // a clone keeps them.
    EXPECT_NE(copy->debug().find("block_size: 4096, compression_type: LZ4, should_encode_none: false"),
              std::string::npos);
}

// Copies of a frame's blocks that start fewer than 8 bytes back (they overlap what
// they write, the decoder's slow case); none when the frame cannot be walked.
std::optional<std::size_t> short_copies(ByteSpan frame) {
    // Reads four bytes with the lowest first, whatever the machine's byte order: 10 00 00 00 gives
    // 16. The caller checks that four bytes are left.
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(frame[at]) | (static_cast<std::uint32_t>(frame[at + 1]) << 8) |
               (static_cast<std::uint32_t>(frame[at + 2]) << 16) | (static_cast<std::uint32_t>(frame[at + 3]) << 24);
    };
    if (frame.size() < 7) return std::nullopt;
    // The first block begins at byte 7, or at byte 15 when the flag for a content size is set.
    std::size_t p = 4 + 2 + ((frame[4] & 0x08) != 0 ? 8 : 0) + 1;  // magic, flags, content size, header check
    std::size_t found = 0;
    while (true) {
        if (p + 4 > frame.size()) return std::nullopt;
        // Each block starts with a word holding its length in the low 31 bits; the top bit marks a
        // block stored without compression, and a word of zero ends the frame.
        const std::uint32_t word = u32(p);
        p += 4;
        if (word == 0) return found;
        const std::size_t len = word & 0x7FFFFFFFu;
        if (len > frame.size() - p) return std::nullopt;
        // A block stored as it is has no copies to count, so it is stepped over.
        if ((word & 0x80000000u) == 0) {
            ByteSpan block = frame.subspan(p, len);
            std::size_t q = 0;
            // Adds up a length that did not fit in the token's four bits: bytes are added until
            // one is below 255. Starting at 15, the bytes 255 and 10 give 15 + 255 + 10 = 280.
            auto extend = [&](std::size_t& n) {
                std::uint8_t more = 255;
                while (more == 255 && q < block.size()) {
                    more = block[q++];
                    n += more;
                }
            };
            while (q < block.size()) {
                const std::uint8_t token = block[q++];
                std::size_t literals = token >> 4;
                if (literals == 15) extend(literals);
                q += literals;
                if (q >= block.size()) break;  // the last sequence has literals only
                if (q + 2 > block.size()) return std::nullopt;
                const std::size_t offset = block[q] | (block[q + 1] << 8);
                q += 2;
                std::size_t match = token & 15;
                // The match length is not used, but its extra bytes must be stepped over so that
                // `q` lands on the next token.
                if (match == 15) extend(match);
                // A copy writes at least 4 bytes, and one that starts fewer than 8 back is what
                // the callers look for; the fields of 5 bytes below give an offset of 5.
                if (offset < 8) ++found;
            }
        }
        p += len;
    }
}

// Fields of 5 bytes whose last 4 repeat while the first changes: LZ4 finds a 4-byte
// match 5 bytes back in nearly every field, as in the clock columns of saved maps.
ByteVec five_byte_fields(std::size_t fields) {
    ByteVec out;
    // The seed is fixed, so equal field counts give equal bytes, and tests can rebuild a stored
    // value instead of keeping it.
    std::mt19937 rng(11);
    for (std::size_t i = 0; i < fields; ++i) out.insert(out.end(), {static_cast<std::uint8_t>(rng()), 0xAB, 0x34, 0x00, 0x11});
    return out;
}

// Favouring decompression speed is an encoder choice: the frames stay ordinary LZ4
// frames that decode to the same bytes, but hold no short overlapping copies, and the
// setting reaches the blocks a store writes, also those of its clone.
TEST(Lz4Frames, FavoringDecodeSpeedLeavesOutShortOverlappingCopies) {
    const ByteVec fields = five_byte_fields(800);
    ByteVec plain;
    compress(plain, fields, CompressionType::LZ4, kDecodeSpeedCompressionLevel);
    // A frame that cannot be walked counts as zero here and fails the check, so it cannot pass for
    // one with copies.
    ASSERT_GT(short_copies(plain).value_or(0), 0u);  // the payload has them to leave out
    ByteVec fast;
    compress(fast, fields, CompressionType::LZ4, kDecodeSpeedCompressionLevel, true);
    // Compared with an optional holding 0, so a frame that cannot be walked fails instead of
    // passing as one without copies.
    EXPECT_EQ(short_copies(fast), std::optional<std::size_t>(0));
    ByteVec back;
    ASSERT_TRUE(decompress(back, fast, CompressionType::LZ4, kNormalBlockCap).has_value());
    EXPECT_EQ(back, fields);

    // Per block of the exported table: whether it holds one large value, and its
    // short copies.
    auto blocks_of = [](const SharedBytes& table) {
        auto t = SsTable::import_all(table, true);
        EXPECT_TRUE(t.has_value());
        std::vector<std::pair<bool, std::size_t>> blocks;
        // The first condition ends the loop before the table is touched when the import failed.
        for (std::size_t i = 0; t.has_value() && i < t->block_count(); ++i) {
            EXPECT_EQ(t->meta()[i].compression_type, CompressionType::LZ4);
            SharedBytes stored = t->stored_block(i);
            // The last 4 stored bytes are left out, so the walk gets just the frame before them.
            auto n = short_copies(stored.slice(0, stored.size() - 4).span());
            EXPECT_TRUE(n.has_value());
            blocks.emplace_back(t->meta()[i].is_large, n.value_or(0));
        }
        return blocks;
    };
    for (bool favor : {false, true}) {
        MemKvStore kv(4096, CompressionType::LZ4, false);
        kv.set_compression_level(document_compression_level());
        kv.set_favor_decode_speed(favor);
        // Each value is 750 bytes, so several share a block of 4096, while the value of 5000 bytes
        // below does not fit in one and is stored as large.
        for (int k = 0; k < 3; ++k) kv.set(s(fmt::format("k{}", k)), SharedBytes(five_byte_fields(150)));
        // A large value is read only when asked for: it keeps the store's level.
        kv.set(s("large"), SharedBytes(five_byte_fields(1000)));
        auto copy = kv.clone_store();
        // Writing after the clone forces the clone to encode a block itself, so the setting has to
        // have reached it and not just the blocks it took over.
        copy->set(s("k9"), SharedBytes(five_byte_fields(150)));
        // The cast gives both entries of the list the same pointer type, which the loop needs.
        for (KvStore* store : {static_cast<KvStore*>(&kv), copy.get()}) {
            auto table = store->export_all();
            ASSERT_TRUE(table.has_value());
            std::size_t in_entries = 0;
            std::size_t in_large = 0;
            for (auto [large, n] : blocks_of(*table)) (large ? in_large : in_entries) += n;
            // Checks both directions at once: with the setting on there must be no such copies,
            // and with it off there must be some, which shows the data can produce them.
            EXPECT_EQ(in_entries == 0, favor) << in_entries;
            EXPECT_GT(in_large, 0u);
            EXPECT_EQ(get(*store, "k1"), text(SharedBytes(five_byte_fields(150))));
            EXPECT_EQ(get(*store, "large"), text(SharedBytes(five_byte_fields(1000))));
        }
    }
}

// The frame written here must decode with the system lz4 tool, and the tool's own
// frames must decode here.
TEST(Lz4Frames, InteroperateWithTheSystemTool) {
    // The shell command returns nonzero when the tool is not found, and the test is then skipped,
    // not failed.
    if (std::system("command -v lz4 > /dev/null 2>&1") != 0) GTEST_SKIP() << "the lz4 tool is not installed";
    auto dir = std::filesystem::path(KESTROVA_TEST_ARTIFACTS_DIR) / "lz4_frames";
    std::filesystem::create_directories(dir);
    ByteVec payload;
    // Since 31 and 97 share no factor, the bytes run through 97 different values and then repeat,
    // which gives the encoder long matches to find.
    for (int i = 0; i < 5000; ++i) payload.push_back(static_cast<std::uint8_t>((i * 31) % 97));
    ByteVec frame;
    compress(frame, payload, CompressionType::LZ4);
    {
        // The enclosing braces matter: both files are flushed and closed at their end, before the
        // tool opens them.
        std::ofstream out(dir / "ours.lz4", std::ios::binary);
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        std::ofstream raw(dir / "plain.bin", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    }
    auto read_file = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return ByteVec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::string d = dir.string();
    // `-f` lets the tool overwrite output left by an earlier run, and the quotes keep a directory
    // with spaces in one argument.
    ASSERT_EQ(std::system(("lz4 -d -f -q '" + d + "/ours.lz4' '" + d + "/ours.out'").c_str()), 0);
    EXPECT_EQ(read_file(dir / "ours.out"), payload);
    ASSERT_EQ(std::system(("lz4 -z -f -q '" + d + "/plain.bin' '" + d + "/theirs.lz4'").c_str()), 0);
    ByteVec theirs = read_file(dir / "theirs.lz4");
    ByteVec back;
    // The tool may choose other header options and block sizes, so its frame is not compared with
    // ours; only the decoded bytes have to match.
    ASSERT_TRUE(decompress(back, theirs, CompressionType::LZ4, kLargeBlockCap).has_value());
    EXPECT_EQ(back, payload);
}

}  // namespace
}  // namespace vesk
