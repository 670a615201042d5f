/*
 * Checks a sorted key-value table from both ends: what the builder writes, and what opening, point
 * reads and iteration return or refuse. Many tests build a table in memory, export it to bytes,
 * alter some bytes or block metas, and open the result again. The second argument of import_all
 * decides when block damage shows: with true the block checksums are compared on opening, with
 * false the table opens and the damage surfaces when the block is read. Frame compression, the
 * block cache and a store holding mixed tables are exercised as well. Refusals are often matched
 * by exact message or kind, so reordering the checks in the reader can break these tests.
 */
#include "vesk/history/kv/sstable.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <random>
#include <thread>

#include "vesk_test/alloc_probe.hpp"
#include "vesk_test/table_metas.hpp"
#include "kv_test_util.hpp"
#include "vesk/history/codec/checksum.hpp"
#include "vesk/history/kv/mem_store.hpp"

namespace vesk {
namespace {

using testing::s;
using testing::text;

// Entries must come in strictly rising key order, since add refuses anything else. The checks are
// EXPECT rather than ASSERT because a fatal gtest assertion can only be used in a function
// returning void.
SsTable build(const std::vector<std::pair<std::string, std::string>>& entries, std::size_t block_size = 4096,
              CompressionType type = CompressionType::LZ4) {
    SsTableBuilder builder(block_size, type, false);
    for (const auto& [k, v] : entries) EXPECT_TRUE(builder.add(s(k), s(v)).has_value());
    auto t = std::move(builder).build();
    EXPECT_TRUE(t.has_value());
    return std::move(*t);
}

// Zero padding to six digits makes byte order equal numeric order, so the result can go straight
// to build. Each value repeats one letter, which compresses well: entry 27 is "key000027" with
// twenty times 'b'.
std::vector<std::pair<std::string, std::string>> numbered(int n, std::size_t value_len = 20) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < n; ++i) {
        out.emplace_back(fmt::format("key{:06}", i), std::string(value_len, static_cast<char>('a' + i % 26)));
    }
    return out;
}

using vesk_test::with_metas;

void put_u32(ByteVec& out, std::uint32_t v) { vesk_test::put_u32_le(out, v); }

// Each input breaks more than one rule, and the message shows which check ran first. Eight zero
// bytes also lack the magic, yet the length is reported; the nine-byte inputs also have a body
// that is too short, yet a wrong magic or schema version is reported before it.
TEST(SsTableImport, HeaderChecksInOrder) {
    auto err = [](ByteVec bytes) {
        auto r = SsTable::import_all(SharedBytes(std::move(bytes)), false);
        EXPECT_FALSE(r.has_value());
        // An unexpected success gives an empty string, which matches none of the expected
        // messages, so the comparison at the call fails too.
        return r.has_value() ? std::string() : r.error().display();
    };
    EXPECT_EQ(err(ByteVec(8, 0)), "Decode error: (Invalid sstable bytes)");
    EXPECT_EQ(err(ByteVec{'V', 'E', 'S', 'K', 0, 1, 2, 3, 4}), "Decode error: (Invalid bytes)");
    EXPECT_EQ(err(ByteVec{'V', 'E', 'S', 'X', 0, 1, 2, 3, 4}), "Decode error: (Invalid magic number)");
    EXPECT_EQ(err(ByteVec{'V', 'E', 'S', 'K', 3, 1, 2, 3, 4}),
              "Decode error: (Invalid schema version 3, current support max version is 2)");
    // Versions 1 and 2 are read like version 0: these headers only fail on their short body.
    EXPECT_EQ(err(ByteVec{'V', 'E', 'S', 'K', 1, 1, 2, 3, 4}), "Decode error: (Invalid bytes)");
    EXPECT_EQ(err(ByteVec{'V', 'E', 'S', 'K', 2, 1, 2, 3, 4}), "Decode error: (Invalid bytes)");
}

TEST(SsTableImport, TableWithoutBlocks) {
    // The smallest table that opens: 5 header bytes, a block count of 0, the checksum of no meta
    // bytes at all, and the offset 5 at which the metas start. That makes 5 + 4 + 4 + 4 = 17
    // bytes.
    ByteVec bytes{'V', 'E', 'S', 'K', 0};
    put_u32(bytes, 0);
    put_u32(bytes, xxhash32(ByteSpan()));
    put_u32(bytes, 5);
    ASSERT_EQ(bytes.size(), 17u);
    auto t = SsTable::import_all(SharedBytes(bytes), true);
    ASSERT_TRUE(t.has_value()) << t.error().display();
    EXPECT_TRUE(t->first_key().empty());
    EXPECT_TRUE(t->last_key().empty());
    auto shared = std::make_shared<const SsTable>(std::move(*t));
    auto it = SsTableIter::create(shared, Bound::unbounded(), Bound::unbounded());
    ASSERT_TRUE(it.has_value());
    // An empty table is not an error: the step and the lookup both succeed and hold no entry.
    EXPECT_FALSE(it->next()->has_value());
    EXPECT_FALSE(shared->get(s("a"))->has_value());
}

TEST(SsTableBuild, LargeValuesGetTheirOwnBlock) {
    // One byte over the block size of 4096 makes a value large, while exactly 4096 stays in a
    // normal block even though key and value together take 4097 bytes.
    SsTable big = build({{"k", std::string(4097, 'x')}});
    ASSERT_EQ(big.block_count(), 1u);
    EXPECT_TRUE(big.meta()[0].is_large);
    // A large block holds a single entry, so its first key is also its last and the meta stores no
    // separate last key.
    EXPECT_FALSE(big.meta()[0].last_key.has_value());
    EXPECT_EQ(big.get(s("k"))->value().size(), 4097u);
    SsTable exact = build({{"k", std::string(4096, 'x')}});
    EXPECT_FALSE(exact.meta()[0].is_large);
    EXPECT_EQ(exact.get(s("k"))->value().size(), 4096u);
}

TEST(SsTableBuild, SharedPrefixRule) {
    // A first key that is wholly contained in the second counts as sharing nothing, so "ab" with
    // "abc" and two equal keys both give 0. Otherwise the common length counts, capped at 255
    // because a block entry stores it in one byte: 300 equal letters still give 255.
    EXPECT_EQ(shared_prefix_len(s("ab"), s("abc")), 0u);
    EXPECT_EQ(shared_prefix_len(s("abx"), s("aby")), 2u);
    EXPECT_EQ(shared_prefix_len(s("abx"), s("abx")), 0u);
    std::string long_a(300, 'a');
    EXPECT_EQ(shared_prefix_len(s(long_a + "b"), s(long_a + "c")), 255u);

    // The payload starts with the value of entry 0, because that entry's key is kept outside the
    // payload. Later entries take their prefix from it: key_at(1) joins the 2 bytes "ab" of "abx"
    // with the stored suffix "y".
    BlockBuilder bb(4096);
    ASSERT_TRUE(bb.add(s("abx"), s("1")));
    ASSERT_TRUE(bb.add(s("aby"), s("2")));
    Block block = std::move(bb).build();
    ByteVec payload;
    block.encode(payload, CompressionType::None);
    // entry 0: "1"; entry 1 at 1: prefix 2, suffix length 1, "y", "2"
    EXPECT_EQ(ByteVec(payload.begin(), payload.begin() + 6), (ByteVec{'1', 2, 1, 0, 'y', '2'}));
    EXPECT_EQ(text(block.key_at(1)), "aby");

    BlockBuilder bb2(4096);
    ASSERT_TRUE(bb2.add(s("ab"), s("")));
    ASSERT_TRUE(bb2.add(s("abc"), s("")));
    ByteVec p2;
    std::move(bb2).build().encode(p2, CompressionType::None);
    // Entry 0 has an empty value and takes no bytes, so entry 1 starts at offset 0. With a shared
    // prefix of 0 it must spell out all three bytes of "abc".
    EXPECT_EQ(ByteVec(p2.begin(), p2.begin() + 6), (ByteVec{0, 3, 0, 'a', 'b', 'c'}));
}

// Payloads below kCompressFromBytes, and those a frame would not shrink, are stored raw;
// the rest in the table's compression.
TEST(SsTableBuild, SmallOrIncompressiblePayloadIsStoredRaw) {
    // The fixed seed gives the same 3000 bytes on each run. They are well above the threshold, so
    // it is their lack of patterns, not their size, that keeps the block raw.
    std::string noise(3000, '\0');
    std::mt19937 rng(7);
    for (char& c : noise) c = static_cast<char>(rng());
    struct Case {
        std::string value;
        CompressionType type;
        CompressionType stored;
    };
    // The compression threshold applies to the whole payload, which holds more than the value.
    // Taking 40 bytes off the value keeps the payload below the threshold, while a value of the
    // full threshold size is sure to reach it.
    const std::vector<Case> cases = {
        {"\x01\x02\x03", CompressionType::LZ4, CompressionType::None},
        {std::string(kCompressFromBytes - 40, 'z'), CompressionType::LZ4, CompressionType::None},
        {std::string(kCompressFromBytes - 40, 'z'), CompressionType::Zstd, CompressionType::None},
        {std::string(kCompressFromBytes, 'z'), CompressionType::LZ4, CompressionType::LZ4},
        {std::string(kCompressFromBytes, 'z'), CompressionType::Zstd, CompressionType::Zstd},
        {noise, CompressionType::LZ4, CompressionType::None},
        {noise, CompressionType::Zstd, CompressionType::None},
    };
    for (const Case& c : cases) {
        SsTable t = build({{"a", c.value}}, 4096, c.type);
        EXPECT_EQ(t.meta()[0].compression_type, c.stored) << c.value.size() << " bytes as " << to_string(c.type);
        // The stored type is read from each block's meta, so a raw block in an LZ4 or Zstandard
        // table has to survive the round trip too.
        auto back = SsTable::import_all(t.export_all(), true);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(text(back->get(s("a"))->value()), c.value);
    }
}

// The longest key accepted is 65535 bytes, the most a two-byte length can hold. A refused add
// leaves no trace: had the long key of 'k's become the last key, the smaller "b" after it would be
// refused as out of order. After "b", both the duplicate and the smaller "a" are refused, yet the
// builder still takes a larger key.
TEST(SsTableBuild, MisuseIsRefused) {
    SsTableBuilder builder(4096, CompressionType::LZ4, false);
    std::string long_key(65536, 'k');
    EXPECT_FALSE(builder.add(s(long_key), s("v")).has_value());
    EXPECT_TRUE(builder.add(s("b"), s("v")).has_value());
    EXPECT_FALSE(builder.add(s("b"), s("v")).has_value());
    EXPECT_FALSE(builder.add(s("a"), s("v")).has_value());
    EXPECT_TRUE(builder.add(s(std::string(65535, 'z')), s("v")).has_value());
}

TEST(SsTableImport, ChecksumsOfMetasAndBlocks) {
    SsTable t = build(numbered(300));
    ByteVec bytes = t.export_all().to_vec();
    // One byte of the first meta's first key.
    ByteVec meta_changed = bytes;
    // The 4 skips the block count and the 6 skips the fields that precede the key in the first
    // meta. Flipping a bit always changes the byte, so the meta checksum cannot match, and it is
    // checked even though block checks are off.
    meta_changed[t.meta_offset() + 4 + 6] ^= 1;
    auto m = SsTable::import_all(SharedBytes(meta_changed), false);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().kind(), VeskError::Kind::DecodeChecksumMismatchError);
    // One byte inside a block: unnoticed without block checks, caught with them.
    ByteVec block_changed = bytes;
    // The data starts at offset 5, right after the header, so byte 8 belongs to block 0 and the
    // metas stay intact.
    block_changed[8] ^= 1;
    EXPECT_TRUE(SsTable::import_all(SharedBytes(block_changed), false).has_value());
    auto c = SsTable::import_all(SharedBytes(block_changed), true);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().kind(), VeskError::Kind::DecodeChecksumMismatchError);
    EXPECT_TRUE(SsTable::import_all(SharedBytes(bytes), true).has_value());
}

TEST(SsTableImport, BlockOffsetsMustTileTheData) {
    SsTable t = build(numbered(800));
    ASSERT_GE(t.block_count(), 3u);
    // The unedited metas go through the same rewrite first. This shows that with_metas alone
    // yields a table that opens, so the refusals below come from the edits.
    EXPECT_TRUE(SsTable::import_all(SharedBytes(with_metas(t, [](auto&) {})), false).has_value());
    // In turn: offsets that fall instead of rise, an offset beyond the start of the metas, a block
    // left with only 3 bytes, and a first block at 6 that leaves a gap after the 5-byte header.
    const std::function<void(std::vector<BlockMeta>&)> edits[] = {
        [](auto& m) { std::swap(m[1].offset, m[2].offset); },
        [&](auto& m) { m[2].offset = t.meta_offset() + 10; },
        [](auto& m) { m[2].offset = m[1].offset + 3; },
        [](auto& m) { m[0].offset = 6; },
    };
    for (const auto& edit : edits) {
        auto r = SsTable::import_all(SharedBytes(with_metas(t, edit)), false);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), VeskError::decode_error("Invalid bytes"));
    }
    auto bad_type = SsTable::import_all(
        SharedBytes(with_metas(t, [](auto& m) { m[0].compression_type = static_cast<CompressionType>(3); })), false);
    ASSERT_FALSE(bad_type.has_value());
    EXPECT_EQ(bad_type.error(), VeskError::decode_error("Invalid compression type: 3"));
}

// Keys out of order are refused: block ranges when the table is opened, keys inside a
// block (and a block's last key against its meta) when the block is first read.
TEST(SsTableImport, KeysMustRiseStrictly) {
    SsTable t = build(numbered(800));
    ASSERT_GE(t.block_count(), 3u);
    // In turn: block 2 starts with the key that ends block 1, so equality is refused as well; two
    // blocks have their first keys exchanged; and block 1 ends on a key below its own first key.
    const std::function<void(std::vector<BlockMeta>&)> edits[] = {
        [](auto& m) { m[2].first_key = *m[1].last_key; },
        [](auto& m) { std::swap(m[1].first_key, m[2].first_key); },
        [](auto& m) { m[1].last_key = m[0].first_key; },
    };
    for (const auto& edit : edits) {
        auto r = SsTable::import_all(SharedBytes(with_metas(t, edit)), false);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), VeskError::Kind::DecodeDataCorruptionError);
    }

    // One uncompressed block of keys k-A, k-B, k-C; the suffix bytes are rewritten in place.
    SsTable small = build({{"k-A", "x"}, {"k-B", "x"}, {"k-C", "x"}}, 4096, CompressionType::None);
    const ByteVec bytes = small.export_all().to_vec();
    // Returns the first error from opening, creating the iterator or stepping through to the end.
    // Block checksums stay off, or the changed byte would be reported as a checksum mismatch
    // before the key order is looked at.
    auto read_all = [](ByteVec changed) -> Result<void> {
        auto opened = SsTable::import_all(SharedBytes(std::move(changed)), false);
        if (!opened.has_value()) return ve_core::unexpected(opened.error());
        auto shared = std::make_shared<const SsTable>(std::move(*opened));
        auto it = SsTableIter::create(shared, Bound::unbounded(), Bound::unbounded());
        if (!it.has_value()) return ve_core::unexpected(it.error());
        while (true) {
            auto e = it->next();
            if (!e.has_value()) return ve_core::unexpected(e.error());
            if (!e->has_value()) return {};
        }
    };
    ASSERT_TRUE(read_all(bytes).has_value());
    // Searches only between the header and the metas, because the metas hold copies of the block's
    // first and last keys. The letter 'A' cannot be found this way, as the first key is not in the
    // payload.
    const auto at = [&](char c) {
        auto p = std::find(bytes.begin() + 5, bytes.begin() + small.meta_offset(), static_cast<std::uint8_t>(c));
        EXPECT_NE(p, bytes.begin() + small.meta_offset());
        return static_cast<std::size_t>(p - bytes.begin());
    };
    // B to D gives A, D, C, which falls. C to B gives A, B, B, a duplicate. C to E gives A, B, E,
    // which rises properly but no longer ends on the k-C recorded in the meta.
    for (const auto& [from, to] : {std::pair{'B', 'D'}, std::pair{'C', 'B'}, std::pair{'C', 'E'}}) {
        SCOPED_TRACE(fmt::format("{} -> {}", from, to));
        ByteVec changed = bytes;
        changed[at(from)] = static_cast<std::uint8_t>(to);
        auto r = read_all(std::move(changed));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), VeskError::Kind::DecodeDataCorruptionError);
    }
}

TEST(SsTableRead, CorruptBlockGivesAnErrorFromReads) {
    SsTable t = build(numbered(50, 200));
    ASSERT_EQ(t.meta()[0].compression_type, CompressionType::LZ4);
    ByteVec bytes = t.export_all().to_vec();
    // Block 0 starts at offset 5 and its LZ4 frame header takes 7 bytes, so the damage begins
    // right behind that header.
    for (std::size_t i = 12; i < 40; ++i) bytes[i] = 0xFF;  // inside block 0's frame
    auto imported = SsTable::import_all(SharedBytes(bytes), false);
    ASSERT_TRUE(imported.has_value());
    auto shared = std::make_shared<const SsTable>(std::move(*imported));
    auto g = shared->get(s("key000001"));
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error(), VeskError::decode_error("Invalid bytes"));
    auto it = SsTableIter::create(shared, Bound::unbounded(), Bound::unbounded());
    // The iterator may already load a block when it is created or wait for the first step, so an
    // error from either one is accepted.
    ASSERT_FALSE(it.has_value() && it->next().has_value());
}

// Varied values, so that every block is stored compressed and its frame spans many bytes.
std::vector<std::pair<std::string, std::string>> worded(int n) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < n; ++i) {
        std::string v;
        // Phrases are added until the value reaches 200 bytes. The numbers depend on both the
        // entry and the phrase, so neighbouring values differ while still sharing enough words to
        // compress.
        for (int w = 0; v.size() < 200; ++w) v += fmt::format("take {} moves {} left; ", i * 7 + w, (i + w) % 13);
        out.emplace_back(fmt::format("key{:06}", i), std::move(v));
    }
    return out;
}

// Point reads that miss the cache share the table's decompressor: a frame refused half
// way leaves no state behind that another block's read would meet.
TEST(SsTableRead, RefusedFrameLeavesLaterReadsWhole) {
    const auto entries = worded(400);
    for (CompressionType type : {CompressionType::LZ4, CompressionType::Zstd}) {
        for (double where : {0.1, 0.5, 0.9}) {
            SCOPED_TRACE(fmt::format("{} damaged at {}", to_string(type), where));
            SsTable t = build(entries, 4096, type);
            ASSERT_GT(t.block_count(), 4u);
            const std::size_t bad = 2;
            ASSERT_EQ(t.meta()[bad].compression_type, type);
            const std::size_t from = t.meta()[bad].offset;
            // The 4 bytes just before the next block are left out, so the damage falls within the
            // frame. Block 2 needs a successor for this, which the check for more than 4 blocks
            // guarantees.
            const std::size_t to = t.meta()[bad + 1].offset - 4;
            ByteVec bytes = t.export_all().to_vec();
            const std::size_t at = from + static_cast<std::size_t>(static_cast<double>(to - from) * where);
            // XOR with a nonzero value changes each byte it touches, whatever was there. The range
            // is cut off at the end of the frame.
            for (std::size_t i = at; i < std::min(at + 6, to); ++i) bytes[i] ^= 0x5A;
            // Opened without block checks, so that the damage reaches the decompressor on a read
            // instead of being refused here.
            auto imported = SsTable::import_all(SharedBytes(bytes), false);
            ASSERT_TRUE(imported.has_value());
            const std::string bad_key(t.meta()[bad].first_key.span().begin(), t.meta()[bad].first_key.span().end());
            // The damaged block first, then every other block read afresh, then it again.
            auto refused = imported->get(s(bad_key));
            ASSERT_FALSE(refused.has_value());
            for (const auto& [k, v] : entries) {
                // Keys that share the damaged block cannot be read, so they are skipped; each
                // other key must return its exact value.
                if (imported->locate_block(s(k)) == bad) continue;
                auto got = imported->get(s(k));
                ASSERT_TRUE(got.has_value() && got->has_value()) << k;
                EXPECT_EQ(text(**got), v) << k;
            }
            // Asking again must give the same error, so neither the failed attempt nor the good
            // reads in between may leave a partial block to be served.
            EXPECT_EQ(imported->get(s(bad_key)).error(), refused.error());
        }
    }
}

// Copies of a table share its decompressor; readers on several threads, each missing
// every block of its own cache, all read what was written.
TEST(SsTableRead, ConcurrentMissesReadTheirOwnBlocks) {
    const auto entries = worded(1200);
    for (CompressionType type : {CompressionType::LZ4, CompressionType::Zstd}) {
        SCOPED_TRACE(to_string(type));
        const SsTable t = build(entries, 4096, type);
        ASSERT_GT(t.block_count(), 20u);
        constexpr int kThreads = 4;
        // One slot per thread, so the counters need no lock; they are read only after the joins.
        std::vector<int> wrong(kThreads, 0);
        std::vector<std::thread> readers;
        for (int r = 0; r < kThreads; ++r) {
            // The thread number is captured by value because the loop variable moves on while the
            // thread runs.
            readers.emplace_back([&, r] {
                for (int round = 0; round < 3; ++round) {
                    // A new cache in each round makes the blocks miss again, which keeps the
                    // threads meeting in the shared decompressor.
                    const SsTable mine = t.with_fresh_cache();
                    for (std::size_t i = 0; i < entries.size(); ++i) {
                        // 7 has no common factor with 1200, so each round visits each entry
                        // exactly once. The offset of 131 per thread starts the readers at entries
                        // 0, 917, 634 and 351, so they work on different blocks.
                        const auto& [k, v] = entries[(i * 7 + static_cast<std::size_t>(r) * 131) % entries.size()];
                        auto got = mine.get(s(k));
                        if (!got.has_value() || !got->has_value() || text(**got) != v) ++wrong[static_cast<std::size_t>(r)];
                    }
                }
            });
        }
        for (std::thread& th : readers) th.join();
        EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    }
}

// A frame whose content passes the cap is refused holding about the cap at most: an
// LZ4 frame, a Zstandard frame that declares its size (refused on the declaration) and
// one that does not (refused as its output arrives; the rest held is the decoder's
// window, which the reader bounds at 8 MiB whatever the frame claims).
TEST(Compress, OversizedFrameIsRefusedUnderTheCap) {
    const ByteVec zeros(8u << 20, 0);
    ByteVec lz4;
    compress(lz4, zeros, CompressionType::LZ4);
    ByteVec zstd_sized;
    compress(zstd_sized, zeros, CompressionType::Zstd, document_compression_level());
    // With room for the worst case, a single call can finish the frame and return 0; the buffer is
    // then cut to the bytes written.
    ByteVec zstd_unsized(ZSTD_compressBound(zeros.size()));
    {
        std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> c(ZSTD_createCCtx(), &ZSTD_freeCCtx);
        // Leaves the content size out of the frame header, so the reader cannot refuse the frame
        // before decoding some of it.
        ZSTD_CCtx_setParameter(c.get(), ZSTD_c_contentSizeFlag, 0);
        ZSTD_outBuffer ob{zstd_unsized.data(), zstd_unsized.size(), 0};
        ZSTD_inBuffer in{zeros.data(), zeros.size(), 0};
        ASSERT_EQ(ZSTD_compressStream2(c.get(), &ob, &in, ZSTD_e_end), 0u);
        zstd_unsized.resize(ob.pos);
    }
    struct Case {
        const char* name;
        const ByteVec& frame;
        CompressionType type;
        std::size_t peak;
    };
    // The limits follow from when each frame is refused: LZ4 may fill the output up to the cap,
    // the sized frame is turned away before any output is held, and the unsized one may hold the
    // output, 64 KiB of extras and 9 MiB for a window of at most 8 MiB.
    for (const Case& c : {Case{"lz4", lz4, CompressionType::LZ4, kNormalBlockCap + 4096},
                          Case{"zstd with its size", zstd_sized, CompressionType::Zstd, 4096},
                          Case{"zstd without its size", zstd_unsized, CompressionType::Zstd,
                               kNormalBlockCap + (64u << 10) + (9u << 20)}}) {
        SCOPED_TRACE(c.name);
        // The frame itself is tiny, so a check on input size alone would not reveal the 8 MiB
        // behind it.
        EXPECT_LT(c.frame.size(), 64u << 10);
        // Once before measuring: what the first refusal in a process sets up (the error
        // path's one-time state) is not what a refusal holds.
        ByteVec warm;
        ASSERT_FALSE(decompress(warm, c.frame, c.type, kNormalBlockCap).has_value());
        testing::AllocProbe probe;
        ByteVec out;
        auto r = decompress(out, c.frame, c.type, kNormalBlockCap);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), VeskError::decode_error("Invalid bytes"));
        EXPECT_TRUE(out.empty());
        EXPECT_LT(probe.peak_bytes(), c.peak);
        ByteVec ok;
        // The same frame decodes under the larger cap, which proves that it is well formed and
        // that only its size caused the refusal above.
        ASSERT_TRUE(decompress(ok, c.frame, c.type, kLargeBlockCap).has_value());
        EXPECT_EQ(ok, zeros);
    }
}

// Tables written with Zstandard blocks read back; old LZ4 tables and new ones mix in one
// store (an unchanged LZ4 block is kept as it is, a changed one rewritten), and
// incompressible blocks are still stored raw.
TEST(SsTableBuild, ZstdTablesReadBackBesideLz4Tables) {
    std::vector<std::pair<std::string, std::string>> entries = numbered(300);
    SsTable zt = build(entries, 4096, CompressionType::Zstd);
    bool any_zstd = false;
    for (const BlockMeta& m : zt.meta()) any_zstd = any_zstd || m.compression_type == CompressionType::Zstd;
    EXPECT_TRUE(any_zstd);
    EXPECT_EQ(build({{"a", "\x01\x02\x03"}}, 4096, CompressionType::Zstd).meta()[0].compression_type,
              CompressionType::None);
    auto back = SsTable::import_all(zt.export_all(), true);
    ASSERT_TRUE(back.has_value());
    for (const auto& [k, v] : entries) EXPECT_EQ(text(back->get(s(k))->value()), v) << k;
    // An LZ4 table of the same entries holds the same content; Zstandard's is smaller.
    SsTable lz = build(entries);
    EXPECT_LT(zt.export_all().size(), lz.export_all().size());
    MemKvStore store(4096, CompressionType::Zstd, false);
    ASSERT_TRUE(store.import_all(lz.export_all()).has_value());
    // "000-new" sorts before "key000000", so only the front of the table changes and the last LZ4
    // block can be carried over untouched.
    store.set(s("000-new"), SharedBytes::copy_of(s("fresh")));
    const SharedBytes mixed = *store.export_all();
    auto reread = SsTable::import_all(mixed, true);
    ASSERT_TRUE(reread.has_value());
    for (const auto& [k, v] : entries) EXPECT_EQ(text(reread->get(s(k))->value()), v) << k;
    EXPECT_EQ(text(reread->get(s("000-new"))->value()), "fresh");
    // With a single block, front and back would be the same meta and the two checks below would
    // contradict each other.
    ASSERT_GE(reread->meta().size(), 2u);
    // Only LZ4 is ruled out, because a small rewritten block may be stored raw instead of as
    // Zstandard.
    EXPECT_NE(reread->meta().front().compression_type, CompressionType::LZ4);
    EXPECT_EQ(reread->meta().back().compression_type, CompressionType::LZ4);
}

TEST(Compress, FrameLayout) {
    ByteVec payload(1000);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i % 7);
    ByteVec frame;
    compress(frame, payload, CompressionType::LZ4);
    // The header is pinned byte by byte, because a change in the frame options could still round
    // trip here and yet alter the stored format.
    EXPECT_EQ(ByteVec(frame.begin(), frame.begin() + 7), (ByteVec{0x04, 0x22, 0x4D, 0x18, 0x60, 0x40, 0x82}));
    ByteVec back;
    ASSERT_TRUE(decompress(back, frame, CompressionType::LZ4, kNormalBlockCap).has_value());
    EXPECT_EQ(back, payload);
    // Truncated frames and trailing bytes are refused.
    ByteVec cut(frame.begin(), frame.end() - 1);
    ByteVec tmp;
    EXPECT_FALSE(decompress(tmp, cut, CompressionType::LZ4, kNormalBlockCap).has_value());
    ByteVec trailing = frame;
    trailing.push_back(0);
    EXPECT_FALSE(decompress(tmp, trailing, CompressionType::LZ4, kNormalBlockCap).has_value());
}

TEST(SsTableRead, PointLookupsAndBlockCache) {
    auto entries = numbered(2000);
    SsTable t = build(entries);
    ASSERT_GT(t.block_count(), 5u);
    for (const auto& [k, v] : entries) {
        auto got = t.get(s(k));
        ASSERT_TRUE(got.has_value() && got->has_value()) << k;
        EXPECT_EQ(text(**got), v);
    }
    // Keys were read in order, so each block is decoded once, on its first key, and the cache
    // answers for the rest of that block.
    EXPECT_EQ(t.block_decodes(), t.block_count());
    // "key0000005" sorts between "key000000" and "key000001", so it lies inside the table's range
    // and must be found absent there. "a" and "z" fall before the first key and after the last.
    EXPECT_FALSE(t.get(s("key0000005"))->has_value());
    EXPECT_FALSE(t.get(s("a"))->has_value());
    EXPECT_FALSE(t.get(s("z"))->has_value());
    EXPECT_TRUE(*t.contains_key(s("key000123")));
}

// Blocks 0, 16, 32, ... share one shard; a shard of room 2 keeps the two used last.
TEST(BlockCache, KeepsTheBlocksUsedLastPerShard) {
    auto block = [](const char* v) { return BlockRef::make(Block::large(SharedBytes::from_text("k"), SharedBytes::from_text(v))); };
    auto value = [](const std::optional<BlockRef>& b) { return b.has_value() ? text((*b)->value_at(0)) : std::string("-"); };
    struct Step {
        char op;  // 'p' put, 'g' get
        std::size_t index;
        const char* value;  // put: the value; get: the value expected, "-" for a miss
    };
    const std::vector<Step> steps = {
        {'g', 0, "-"},   {'p', 0, "a"},   {'p', 16, "b"},  {'g', 0, "a"},    // 0 is now the newer
        {'p', 32, "c"},  {'g', 16, "-"},  {'g', 0, "a"},   {'g', 32, "c"},   // 16 was the older
        {'p', 1, "x"},   {'g', 1, "x"},   {'g', 0, "a"},                     // another shard
        {'p', 0, "a2"},  {'p', 48, "d"},  {'g', 32, "-"},  {'g', 0, "a2"},   // a replaced block is renewed
        {'g', 48, "d"},  {'p', 4000, "e"}, {'g', 4000, "-"},                 // beyond the table
        {'p', 160, "f"}, {'p', 176, "g"}, {'g', 0, "-"},   {'g', 48, "-"},   {'g', 160, "f"}, {'g', 176, "g"},
    };
    // Room for 32 blocks over 16 shards gives the 2 per shard that the steps rely on. The table
    // has 200 blocks, so index 4000 is out of range and its put is ignored.
    BlockCache cache(32, 200);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& st = steps[i];
        if (st.op == 'p') {
            cache.put(st.index, block(st.value));
        } else {
            EXPECT_EQ(value(cache.get(st.index)), st.value) << "step " << i << " index " << st.index;
        }
    }
}

// Takes entries from a randomly chosen end until a step finds nothing left, then joins both
// halves. Keys from the back arrive in falling order and are appended reversed, so the result
// equals a plain forward walk only if the two ends meet without skipping or repeating an entry.
std::vector<std::string> walk(const std::shared_ptr<const SsTable>& t, const Bound& lo, const Bound& hi, unsigned seed) {
    auto it = SsTableIter::create(t, lo, hi);
    EXPECT_TRUE(it.has_value());
    std::vector<std::string> front;
    std::vector<std::string> back;
    std::mt19937 rng(seed);
    while (true) {
        bool forward = rng() % 2 == 0;
        auto e = forward ? it->next() : it->next_back();
        EXPECT_TRUE(e.has_value());
        if (!e->has_value()) break;
        (forward ? front : back).push_back(text((*e)->first));
    }
    front.insert(front.end(), back.rbegin(), back.rend());
    return front;
}

TEST(SsTableIter, BoundsAndAlternatingEnds) {
    auto entries = numbered(600);
    auto t = std::make_shared<const SsTable>(build(entries, 512));
    ASSERT_GT(t->block_count(), 10u);
    std::vector<std::string> all;
    for (const auto& e : entries) all.push_back(e.first);
    for (unsigned seed = 0; seed < 20; ++seed) {
        EXPECT_EQ(walk(t, Bound::unbounded(), Bound::unbounded(), seed), all);
        auto ex = walk(t, Bound::excluded(s("key000100")), Bound::excluded(s("key000400")), seed);
        // Position equals key number here, so excluding 100 and 400 leaves 101 to 399, while the
        // inclusive case below keeps 100 to 400.
        EXPECT_EQ(ex, std::vector<std::string>(all.begin() + 101, all.begin() + 400));
        auto in = walk(t, Bound::included(s("key000100")), Bound::included(s("key000400")), seed);
        EXPECT_EQ(in, std::vector<std::string>(all.begin() + 100, all.begin() + 401));
        // Bounds need not be stored keys: "key0001005" falls just after key000100 and "key0001015"
        // just after key000101, which leaves key000101 alone between them.
        auto between = walk(t, Bound::included(s("key0001005")), Bound::included(s("key0001015")), seed);
        EXPECT_EQ(between, std::vector<std::string>(all.begin() + 101, all.begin() + 102));
    }
    EXPECT_TRUE(walk(t, Bound::included(s("zzz")), Bound::unbounded(), 1).empty());
    EXPECT_TRUE(walk(t, Bound::unbounded(), Bound::excluded(s("key000000")), 1).empty());
}

// A step back that takes a block's first entry leaves the block before it unread
// until a step reaches it: looking up the last key at or before a bound reads one block.
TEST(SsTableIter, AStepBackToABlocksFirstEntryReadsNothingBeforeIt) {
    auto t = std::make_shared<const SsTable>(build(numbered(600), 512));
    ASSERT_GT(t->block_count(), 3u);
    const SharedBytes first = t->meta()[2].first_key;
    // The upper bound is the first key of block 2, so the back end starts on that block's first
    // entry and the following step has to cross into block 1.
    auto it = SsTableIter::create(t, Bound::unbounded(), Bound::included(first.span()));
    ASSERT_TRUE(it.has_value());
    // Read after the iterator is created, so blocks loaded while placing its ends are not counted
    // against the steps.
    const std::uint64_t decodes = t->block_decodes();
    auto e = it->next_back();
    ASSERT_TRUE(e.has_value() && e->has_value());
    EXPECT_EQ((*e)->first.to_vec(), first.to_vec());
    EXPECT_EQ(t->block_decodes(), decodes);
    auto before = it->next_back();
    ASSERT_TRUE(before.has_value() && before->has_value());
    EXPECT_EQ((*before)->first.to_vec(), t->meta()[1].end_key().to_vec());
    EXPECT_EQ(t->block_decodes(), decodes + 1);
}

}  // namespace
}  // namespace vesk
