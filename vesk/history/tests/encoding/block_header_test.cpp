/*
 * Checks how the header of a change block is read, using headers put together by hand, column by
 * column, and blocks encoded from real changes. The handmade ones can break a single rule at a
 * time, and each refusal is matched by its exact text. The encoded ones show how dependencies are
 * stored and that DAG nodes can be had from the header without decoding the block. The last test
 * does the same for the change metadata: timestamps, message lengths and message text.
 */
#include "vesk/history/encoding/block_header.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "block_test_util.hpp"
#include "vesk/history/codec/columnar/bool_rle.hpp"
#include "vesk/history/codec/columnar/delta_of_delta.hpp"
#include "vesk/history/codec/columnar/rle.hpp"
#include "ve_core/log.hpp"
#include "vesk/primitives/leb128.hpp"

namespace vesk {
namespace {

using testutil::Doc;
using testutil::kPeer;
using testutil::make_change;

// The defaults describe one change by one peer without dependencies. For n changes there are n
// flags and n counts but n - 1 lengths and Lamports, as the last change's come from the block's
// counts; that is why both lists start empty.
struct HeaderParts {
    std::vector<PeerID> peers{kPeer};
    std::vector<std::uint64_t> lengths;
    std::vector<bool> flags{false};
    std::vector<std::uint64_t> counts{0};
    std::vector<std::uint64_t> dep_peers;
    std::vector<std::int64_t> dep_counters;
    std::vector<std::int64_t> lamports;
};

// Writes whatever it is given without checking that the parts fit together, so the refusal cases
// can be built with it.
ByteVec header_bytes(const HeaderParts& h) {
    ByteVec out;
    write_uleb128(out, h.peers.size());
    for (PeerID p : h.peers) {
        // Peer ids take a fixed 8 bytes each, lowest byte first.
        for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(p >> (8 * k)));
    }
    for (std::uint64_t l : h.lengths) write_uleb128(out, l);
    columnar::BoolRleEncoder flags;
    for (bool f : h.flags) flags.push(f);
    columnar::RleEncoder<std::uint64_t> counts;
    for (auto c : h.counts) counts.push(c);
    columnar::RleEncoder<std::uint64_t> peers;
    for (auto p : h.dep_peers) peers.push(p);
    columnar::DeltaOfDeltaEncoder counters;
    for (auto c : h.dep_counters) (void)counters.push(c);
    columnar::DeltaOfDeltaEncoder lamports;
    for (auto l : h.lamports) (void)lamports.push(l);
    // The order of this list is the order of the columns in the header. They are joined without
    // length prefixes, so a reader must take the right number of values from each to find where
    // the next begins.
    for (ByteVec col : {std::move(flags).finish(), std::move(counts).finish(), std::move(peers).finish(),
                        std::move(counters).finish(), std::move(lamports).finish()}) {
        out.insert(out.end(), col.begin(), col.end());
    }
    return out;
}

// The number of changes comes first here, though it is the last field of BlockCounts, so that a
// case can name it alone.
BlockCounts counts_of(std::uint32_t n, Counter start = 0, std::uint32_t len = 1, Lamport lam = 0,
                      std::uint32_t lam_len = 1) {
    return BlockCounts{start, len, lam, lam_len, n};
}

TEST(ChangeBlockHeader, RefusalsCarryTheirTexts) {
    const ByteVec valid = header_bytes({});
    HeaderParts two;
    // The sum is 2^31, one more than a 32-bit signed counter can hold, although each length fits
    // by itself.
    two.lengths = {0x7FFFFFFF, 1};
    two.flags = {false, false, false};
    two.counts = {0, 0, 0};
    two.lamports = {0, 0};
    HeaderParts zero_mid;
    zero_mid.lengths = {0};
    zero_mid.flags = {false, false};
    zero_mid.counts = {0, 0};
    zero_mid.lamports = {0};
    HeaderParts five;
    // With a block length of 3 the last change would be left with 3 - 5 = -2.
    five.lengths = {5};
    five.flags = {false, false};
    five.counts = {0, 0};
    five.lamports = {0};
    HeaderParts bad_peer;
    bad_peer.counts = {1};
    // The table has one peer, so 0 is the sole valid index and 1 is just past the end.
    bad_peer.dep_peers = {1};
    bad_peer.dep_counters = {5};
    HeaderParts self_dep;
    // The flag means a dependency on the op just before the change. With the block starting at the
    // smallest counter, that op's counter cannot be represented.
    self_dep.flags = {true};
    // A whole peer table, one count byte and 8 id bytes, with nothing where the dependency columns
    // should begin.
    ByteVec truncated;
    write_uleb128(truncated, 1);
    for (int k = 0; k < 8; ++k) truncated.push_back(0);
    ByteVec huge;
    // 2^61 ids of 8 bytes come to 2^64, which wraps to 0 in 64 bits; unchecked, the table would
    // seem to fit in any input.
    write_uleb128(huge, std::uint64_t{1} << 61);
    // Ten bytes that all say another follows, then an eleventh: longer than the ten that a 64-bit
    // LEB128 number can take.
    ByteVec overlong(10, 0xFF);
    overlong.push_back(0x01);
    ByteVec three_peers{0x03};
    // One count byte and 16 more, while three peers need 24.
    three_peers.resize(17, 0);

    struct Case {
        const char* name;
        BlockCounts counts;
        ByteVec header;
        const char* text;
    };
    const Case cases[] = {
        {"no changes", counts_of(0), valid, "Decode block error: empty change block"},
        {"empty header", counts_of(1), {}, "Decode block error failed to fill whole buffer"},
        {"over-long peer count", counts_of(1), overlong,
         "Decode block error The number being read is larger than can be represented"},
        {"peer count 2^61", counts_of(1), huge, "Decode block error: peer length overflow"},
        {"peer count 0", counts_of(1), {0x00}, "Decode block error: invalid peer table"},
        {"3 peers in 16 bytes", counts_of(1), three_peers, "Decode block error: invalid peer table"},
        {"lengths past 2^31 - 1", counts_of(3, 0, 5), header_bytes(two), "Decode block error: counter length overflow"},
        {"middle length 0", counts_of(2, 0, 3), header_bytes(zero_mid), "Decode block error: invalid counter length"},
        {"last length -2", counts_of(2, 0, 3), header_bytes(five), "Decode block error: invalid counter length"},
        {"dep column cut off", counts_of(1), truncated, "Decode block error: invalid deps"},
        {"dep peer index = peer count", counts_of(1, 0, 1, 0, 1), header_bytes(bad_peer),
         "Decode block error: invalid peer index"},
        {"self dep at the smallest counter", counts_of(1, std::numeric_limits<Counter>::min()), header_bytes(self_dep),
         "Decode block error: invalid self dependency"},
        {"Lamports past 2^32", counts_of(1, 0, 1, 0xFFFFFFFF, 2), valid, "Decode block error: invalid lamport"},
    };
    for (const Case& c : cases) {
        auto h = read_block_header(c.counts, c.header);
        ASSERT_FALSE(h.has_value()) << c.name;
        EXPECT_EQ(h.error().kind(), VeskError::Kind::DecodeError) << c.name;
        EXPECT_EQ(h.error().debug(), fmt::format("DecodeError(\"{}\")", c.text)) << c.name;
    }
}

TEST(ChangeBlockHeader, OneChangeTakesItsLengthAndLamportFromTheCounts) {
    const ByteVec bytes = header_bytes({});
    auto h = read_block_header(counts_of(1, 4, 3, 10, 3), bytes);
    ASSERT_TRUE(h.has_value()) << h.error().debug();
    // Counters hold the start of each change and then the end of the last, so one change gives two
    // entries: 4 and 4 + 3 = 7.
    EXPECT_EQ((*h)->counters, (std::vector<Counter>{4, 7}));
    EXPECT_EQ((*h)->lamports, (std::vector<Lamport>{10}));
    EXPECT_EQ((*h)->peer, kPeer);
    EXPECT_EQ((*h)->n_changes, 1u);
}

TEST(ChangeBlockHeader, DepsReadBack) {
    // Two stored deps on one peer read back as the larger.
    HeaderParts twice;
    twice.peers = {kPeer, 9};
    twice.counts = {2};
    twice.dep_peers = {1, 1};
    // Both pairs point at index 1, peer 9. Having op 8 of a peer implies having op 3, so the
    // smaller one adds nothing.
    twice.dep_counters = {3, 8};
    auto h = read_block_header(counts_of(1, 0, 1, 0, 1), header_bytes(twice));
    ASSERT_TRUE(h.has_value());
    EXPECT_TRUE((*h)->deps[0] == Frontiers(ID{9, 8}));

    // A dependency on the change before is a flag, not a stored pair.
    Doc doc;
    // The first change covers counters 0 and 1, so the second one's dependency on counter 1 is on
    // the op right before it.
    std::vector<CrdtChange> changes{testutil::text_change(doc, ID{kPeer, 0}, 0, {}, 1, 2),
                                    testutil::text_change(doc, ID{kPeer, 2}, 2, Frontiers(ID{kPeer, 1}), 1, 2, 2)};
    changes[1].commit_msg = CommitMessage::make("");
    const ByteVec bytes = encode_change_block(changes, *doc.arena);
    const auto rec = read_encoded_block(bytes);
    ASSERT_TRUE(rec.has_value());
    ByteSpan cur = rec->header.subspan(1 + 8 + 1);  // peer count, one peer, one length
    auto flags = columnar::BoolRleDecoder(cur).take_n_finalize(2);
    ASSERT_TRUE(flags.has_value());
    EXPECT_EQ(flags->values, (std::vector<bool>{false, true}));
    auto dep_counts = columnar::RleDecoder<std::uint64_t>(flags->rest).take_n_finalize(2);
    ASSERT_TRUE(dep_counts.has_value());
    // No stored pairs for either change: the flag alone carries the dependency, and decoding below
    // must rebuild it from that.
    EXPECT_EQ(dep_counts->values, (std::vector<std::uint64_t>{0, 0}));

    DocArena arena;
    auto decoded = testutil::decode_fresh(bytes, arena);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE((*decoded)[1].deps == Frontiers(ID{kPeer, 1}));
    // A present but empty message reads back as none.
    EXPECT_FALSE(static_cast<bool>((*decoded)[1].commit_msg));
}

TEST(ChangeBlockHeader, DagNodesFromBytesMatchParsedChangesWithoutDecoding) {
    Doc doc;
    std::vector<CrdtChange> changes{testutil::text_change(doc, ID{kPeer, 0}, 0, {}, 1, 2),
                                    testutil::text_change(doc, ID{kPeer, 2}, 5, Frontiers::from_ids(std::vector<ID>{ID{kPeer, 1}, ID{9, 4}}), 2, 3, 2)};
    const BlockBytes bytes(SharedBytes(encode_change_block(changes, *doc.arena)));
    // Taken before the header is read, so a decode set off by either of the next two steps would
    // be counted.
    const std::uint64_t before = block_decode_count();
    auto header = bytes.ensure_header();
    ASSERT_TRUE(header.has_value());
    const auto from_header = block_dag_nodes(**header);
    EXPECT_EQ(block_decode_count(), before);
    EXPECT_EQ(from_header, block_dag_nodes(changes));
    ASSERT_EQ(from_header.size(), 2u);
    EXPECT_EQ(from_header[1].len, 3u);
    EXPECT_EQ(from_header[1].lamport, 5u);
}

TEST(ChangeBlockHeader, ChangeMetaRefusesBadMessages) {
    columnar::DeltaOfDeltaEncoder ts;
    (void)ts.push(1);
    columnar::RleEncoder<std::uint32_t> lens;
    // Says that the one message is 2 bytes long; the cases below differ in the text bytes that
    // follow the two columns.
    lens.push(2);
    ByteVec meta = std::move(ts).finish();
    ByteVec l = std::move(lens).finish();
    meta.insert(meta.end(), l.begin(), l.end());
    ByteVec ok = meta;
    ok.push_back('h');
    ok.push_back('i');
    auto good = read_change_meta(ok, 1);
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(*good->messages[0], "hi");

    ByteVec short_text = meta;
    // One byte of text where the length column promises two.
    short_text.push_back('h');
    EXPECT_TRUE(testutil::is_corruption(read_change_meta(short_text, 1).error()));

    // Must exist before the failing read, or the records it is meant to catch would be missed.
    ve_core::log::Capture capture;
    ByteVec not_utf8 = meta;
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte. The length is
    // right, so the encoding is the one thing left to refuse.
    not_utf8.push_back(0xC3);
    not_utf8.push_back(0x28);
    EXPECT_TRUE(testutil::is_corruption(read_change_meta(not_utf8, 1).error()));
    // Told once by the refused import, not by each malformed block.
    for (const auto& r : capture.records()) EXPECT_LT(r.level, spdlog::level::warn) << r.message;
}

}  // namespace
}  // namespace vesk
