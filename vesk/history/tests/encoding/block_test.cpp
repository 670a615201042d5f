/*
 * Checks the change block format from both sides: changes built in one arena are encoded, decoded
 * into a new arena and compared by content, and chosen fields are held against exact bytes or
 * rows. Most damage is made by splitting a valid block into its fields, swapping some of them and
 * writing the block again, so that the rest stays well formed. The fields are views, so a
 * replacement buffer has to stay alive until write_encoded_block has run. The last tests cover
 * insert runs: parts that continue one another become one op row, and other inserts stay apart.
 */
#include "vesk/history/encoding/block.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "block_test_util.hpp"
#include "vesk/history/encoding/op_value.hpp"

namespace vesk {
namespace {

using testutil::Doc;
using testutil::is_corruption;
using testutil::kPeer;
using testutil::make_change;
using testutil::op_rows;
using testutil::op_table;
using testutil::OpRow;

// Ops name containers, text and values by their place in an arena, so changes must be encoded with
// the arena of the Doc that built them.
ByteVec encode(const std::vector<CrdtChange>& changes, const Doc& doc) { return encode_change_block(changes, *doc.arena); }

// Splits a block into its fields without decoding the ops. The result points into `bytes`, so the
// caller keeps that buffer in a named variable for as long as the fields are used.
EncodedBlock fields(const ByteVec& bytes) {
    auto b = read_encoded_block(bytes);
    EXPECT_TRUE(b.has_value());
    return *b;
}

// Every kind of op content in one block of two changes.
struct EveryKind {
    // Has to stay the first member: the container indexes below are initialised by calls on it,
    // and members are initialised in the order of their declaration.
    Doc doc;
    std::vector<CrdtChange> changes;
    ContainerIdx list = doc.list();
    ContainerIdx text = doc.text();
    ContainerIdx mlist = doc.mlist();
    ContainerIdx map = doc.map();
    ContainerIdx tree = doc.tree();
    ContainerIdx counter = doc.counter();
    ContainerIdx odd = doc.root("odd", ContainerType::unknown(9));

    EveryKind() {
        const FractionalIndex p1 = FractionalIndex::from_bytes({0x80});
        const FractionalIndex p2 = FractionalIndex::from_bytes({0x80, 0x40});
        // The counters must run without gaps, so an op starts where the one before it ends. The
        // list insert holds two values and takes 0-1, the text insert takes 2-5, the two deletions
        // take 6-7 and 8-9, and from 10 to 20 an op takes one counter.
        std::vector<CrdtOp> ops;
        // The second value is a container whose id carries counter 1, the counter of that very
        // element in the insert. The round trip test looks it up later and expects the list as its
        // parent.
        ops.push_back(doc.list_insert(0, list,
                                      {VeskValue(std::int64_t{1}), VeskValue(ContainerID::normal(kPeer, 1, ContainerType::Map))},
                                      0));
        // Four characters of one, two, three and four UTF-8 bytes. The op is 4 atoms long although
        // its text has 10 bytes, so mixing up bytes and characters would shift the ops after it.
        ops.push_back(doc.text_insert(2, text, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0));
        ops.emplace_back(6, text, OpContent(DeleteSpanWithId{ID{kPeer, 2}, DeleteSpan{1, 2}}));
        // A negative length deletes backwards. It still takes two counters, 8 and 9, so the next
        // op starts at 10.
        ops.emplace_back(8, list, OpContent(DeleteSpanWithId{ID{kPeer, 0}, DeleteSpan{1, -2}}));
        ops.emplace_back(10, mlist, OpContent(ListOp::Move{0, IdLp{kPeer, 0}, 1}));
        ops.emplace_back(11, mlist, OpContent(ListOp::Set{IdLp{kPeer, 0}, VeskValue(std::int64_t{5})}));
        ops.emplace_back(12, text,
                         OpContent(ListOp::StyleStart{0, 2, InternalString("bold"), VeskValue(true), TextStyleInfo{0x84}}));
        ops.emplace_back(13, text, OpContent(ListOp::StyleEnd{}));
        // The key "text" is also the name of the text root, so a key and a container name meet in
        // the same key table.
        ops.emplace_back(14, map, OpContent(MapKeySet{InternalString("text"), VeskValue::string("v")}));
        ops.emplace_back(15, map, OpContent(MapKeySet{InternalString("gone"), std::nullopt}));
        // The new node's id repeats the op's own counter, 16. The round trip test expects a map
        // container with this id, registered under the tree.
        ops.emplace_back(16, tree, OpContent(TreeNodeOp{Rc<TreeOp>::make(TreeOp::create(TreeID{kPeer, 16}, TreeParent::root(), p1))}));
        ops.emplace_back(17, tree,
                         OpContent(TreeNodeOp{Rc<TreeOp>::make(TreeOp::move(TreeID{kPeer, 16}, TreeParent::node(TreeID{9, 3}), p2))}));
        ops.emplace_back(18, tree, OpContent(TreeNodeOp{Rc<TreeOp>::make(TreeOp::deletion(TreeID{kPeer, 16}))}));
        ops.emplace_back(19, counter, OpContent(CounterAdd{2.5}));
        ops.emplace_back(20, odd, OpContent(UnknownContent{3, Rc<OpaqueOpValue>::make(OpaqueOpValue{20, {0x02, 0xAA, 0xBB}, std::nullopt})}));
        changes.push_back(make_change(ID{kPeer, 0}, 0, {}, 100, std::move(ops), "first"));
        std::vector<CrdtOp> more;
        more.push_back(doc.text_insert(21, text, "x", 4));
        // The first dep is the last counter of the change before, on the block's own peer; the
        // second belongs to a foreign peer. Both forms are needed to cover how deps are stored.
        const ID deps[] = {ID{kPeer, 20}, ID{9, 3}};
        changes.push_back(make_change(ID{kPeer, 21}, 21, Frontiers::from_ids(deps), 105, std::move(more)));
    }
};

// Comparing contents shows that nothing is lost, and encoding the decoded changes again shows that
// the bytes don't depend on how the first arena numbered its containers or placed its text.
TEST(ChangeBlockFormat, EveryOpKindRoundTrips) {
    EveryKind fx;
    ASSERT_EQ(fx.changes[0].ops.size(), 15u);
    const ByteVec bytes = encode(fx.changes, fx.doc);
    DocArena arena;
    auto decoded = testutil::decode_fresh(bytes, arena);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().debug();
    testutil::expect_same_changes(fx.changes, *fx.doc.arena, *decoded, arena);
    // The same bytes again from the decoded changes.
    EXPECT_EQ(encode_change_block(*decoded, arena), bytes);

    // Created containers are registered under the container of their op.
    auto list_idx = arena.find_idx(ContainerID::root(InternalString("list"), ContainerType::List));
    auto tree_idx = arena.find_idx(ContainerID::root(InternalString("tree"), ContainerType::Tree));
    auto child = arena.find_idx(ContainerID::normal(kPeer, 1, ContainerType::Map));
    auto node = arena.find_idx(ContainerID::normal(kPeer, 16, ContainerType::Map));
    // Asserted before the lookups below, which dereference `child` and `node`.
    ASSERT_TRUE(list_idx && tree_idx && child && node);
    EXPECT_EQ(*arena.get_parent(*child), list_idx);
    EXPECT_EQ(*arena.get_parent(*node), tree_idx);
}

// Encodes two ops of an unknown container, decodes them, then encodes the decoded ops alone in a
// second block. A key index carried over from the first block would point at the wrong key, or
// past the table, in the second.
TEST(ChangeBlockFormat, KeyedValuesOfUnknownContainersAreWrittenAgainstEachBlocksOwnKeys) {
    // In the first block the value's key and the mark's key sit behind three others;
    // a block holding only the unknown container's ops numbers them from 0.
    Doc doc;
    ContainerIdx map = doc.map();
    ContainerIdx odd = doc.root("odd", ContainerType::unknown(9));
    VeskValueMap inner;
    inner.insert_or_assign("zz", VeskValue(std::int64_t{1}));
    auto whole = Rc<OpaqueOpValue>::make(OpaqueOpValue{value_kind::kFullValue, {}, KeyedOpValue{VeskValue::map(inner), std::nullopt, 0, InternalString()}});
    auto mark = Rc<OpaqueOpValue>::make(
        OpaqueOpValue{value_kind::kMarkStart, {}, KeyedOpValue{VeskValue(true), std::uint8_t{0x84}, 2, InternalString("em")}});
    std::vector<CrdtOp> ops;
    // Setting a key takes one counter, so the number of ops so far is also the next counter. The
    // keys take 0 to 2, and the unknown ops follow at 3 and 4.
    for (const char* k : {"a", "b", "c"}) ops.emplace_back(static_cast<Counter>(ops.size()), map, OpContent(MapKeySet{InternalString(k), VeskValue(true)}));
    ops.emplace_back(3, odd, OpContent(UnknownContent{0, whole}));
    ops.emplace_back(4, odd, OpContent(UnknownContent{0, mark}));
    std::vector<CrdtChange> first{make_change(ID{kPeer, 0}, 0, {}, 100, std::move(ops), "")};
    DocArena arena;
    auto decoded = testutil::decode_fresh(encode(first, doc), arena);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().debug();
    ASSERT_EQ(decoded->at(0).ops.size(), 5u);
    const CrdtOp& read_whole = decoded->at(0).ops[3];
    const CrdtOp& read_mark = decoded->at(0).ops[4];
    EXPECT_EQ(read_whole.content, OpContent(UnknownContent{0, whole}));
    EXPECT_EQ(read_mark.content, OpContent(UnknownContent{0, mark}));

    // The change starts at 3 because the copied ops keep their counters 3 and 4. It is encoded
    // with `arena`, where they were decoded, since their container index belongs there and not to
    // `doc`.
    std::vector<CrdtChange> second{make_change(ID{kPeer, 3}, 3, {}, 103, {read_whole, read_mark}, "")};
    const ByteVec again = encode_change_block(second, arena);
    DocArena other;
    auto twice = testutil::decode_fresh(again, other);
    ASSERT_TRUE(twice.has_value()) << twice.error().debug();
    ASSERT_EQ(twice->at(0).ops.size(), 2u);
    EXPECT_EQ(twice->at(0).ops[0].content, OpContent(UnknownContent{0, whole}));
    EXPECT_EQ(twice->at(0).ops[1].content, OpContent(UnknownContent{0, mark}));
}

// A table with no rows is written as an empty field, not as a table of length zero. The counter
// length counts characters: one op of three characters gives 3.
TEST(ChangeBlockFormat, OneOpBlockHasNoPositionsOrDeletes) {
    Doc doc;
    std::vector<CrdtChange> changes{testutil::text_change(doc, ID{kPeer, 0}, 0, {}, 1, 3)};
    const ByteVec bytes = encode(changes, doc);
    const EncodedBlock b = fields(bytes);
    EXPECT_TRUE(b.positions.empty());
    EXPECT_TRUE(b.delete_id_starts.empty());
    EXPECT_EQ(b.counts.n_changes, 1u);
    EXPECT_EQ(b.counts.counter_len, 3u);
    DocArena arena;
    auto decoded = testutil::decode_fresh(bytes, arena);
    ASSERT_TRUE(decoded.has_value());
    testutil::expect_same_changes(changes, *doc.arena, *decoded, arena);
}

TEST(ChangeBlockFormat, TablesShareEntries) {
    Doc doc;
    const ContainerIdx text = doc.text();
    const ContainerIdx map = doc.map();
    std::vector<CrdtOp> ops;
    ops.push_back(doc.text_insert(0, text, "ab", 0));
    ops.emplace_back(2, text, OpContent(DeleteSpanWithId{ID{kPeer, 0}, DeleteSpan{0, 1}}));
    ops.emplace_back(3, map, OpContent(MapKeySet{InternalString("map"), VeskValue(true)}));
    std::vector<CrdtChange> changes{make_change(ID{kPeer, 0}, 0, {}, 1, std::move(ops))};
    const ByteVec bytes = encode(changes, doc);
    // In the checks below, the first byte of `cids` is the number of containers, and a key is a
    // length byte followed by its text. "map" comes before "text" although the text container is
    // used first, because the op's key is entered before the root names.
    const EncodedBlock b = fields(bytes);
    // Two containers although three ops; the key "map" is also the root's name.
    EXPECT_EQ(b.cids[0], 2);
    EXPECT_EQ(ByteVec(b.keys.begin(), b.keys.end()), (ByteVec{0x03, 'm', 'a', 'p', 0x04, 't', 'e', 'x', 't'}));
    const auto rows = op_rows(b);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(std::get<0>(rows[0]), std::get<0>(rows[1]));
}

// Pins the bytes of a tree deletion, whose parent is a fixed id on the peer with all bits set.
// That peer enters the block's peer table as index 1. The last five value bytes are 0x7FFFFFFF as
// a varint: four groups of seven one bits, then 0x07 for the remaining three, 31 bits in all.
TEST(ChangeBlockFormat, TreeDeleteWritesTheDeletedRoot) {
    Doc doc;
    std::vector<CrdtOp> ops;
    ops.emplace_back(0, doc.tree(), OpContent(TreeNodeOp{Rc<TreeOp>::make(TreeOp::deletion(TreeID{kPeer, 5}))}));
    std::vector<CrdtChange> changes{make_change(ID{kPeer, 0}, 0, {}, 1, std::move(ops))};
    const ByteVec bytes = encode(changes, doc);
    const EncodedBlock b = fields(bytes);
    // target (peer index 0, counter 5), position 0, parent present: (peer index 1, 0x7FFFFFFF)
    EXPECT_EQ(ByteVec(b.values.begin(), b.values.end()), (ByteVec{0x00, 0x05, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}));
    // The position byte 0 in the values therefore refers to no entry: a deletion has no position,
    // and none is stored for it.
    EXPECT_TRUE(b.positions.empty());
    auto header = read_block_header(b.counts, b.header);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ((*header)->peers, (std::vector<PeerID>{kPeer, ~PeerID{0}}));
}

// The length column of the op table is unsigned, so the direction has to be kept elsewhere. A
// deletion of -3 at position 5 gives an op row with prop 5 and length 3, and a row in the delete
// table with start counter 4 and length -3.
TEST(ChangeBlockFormat, BackwardDeleteKeepsItsSignInTheDeleteRow) {
    Doc doc;
    std::vector<CrdtOp> ops;
    ops.emplace_back(0, doc.list(), OpContent(DeleteSpanWithId{ID{3, 4}, DeleteSpan{5, -3}}));
    std::vector<CrdtChange> changes{make_change(ID{kPeer, 0}, 0, {}, 1, std::move(ops))};
    const ByteVec encoded = encode(changes, doc);
    const EncodedBlock b = fields(encoded);
    const auto rows = op_rows(b);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::get<1>(rows[0]), 5);
    EXPECT_EQ(std::get<3>(rows[0]), 3u);
    auto dels = columnar::decode_table_record<columnar::DeltaRleColumn<std::uint64_t>, columnar::DeltaRleColumn<std::int32_t>,
                                              columnar::DeltaRleColumn<std::int64_t>>(b.delete_id_starts);
    ASSERT_TRUE(dels.has_value());
    ASSERT_EQ(dels->size(), 1u);
    EXPECT_EQ(std::get<1>((*dels)[0]), 4);
    EXPECT_EQ(std::get<2>((*dels)[0]), -3);
}

TEST(ChangeBlockFormat, MalformedRecordsAndRows) {
    Doc doc;
    std::vector<CrdtChange> changes{testutil::text_change(doc, ID{kPeer, 0}, 0, {}, 1, 200)};
    const ByteVec bytes = encode(changes, doc);
    const EncodedBlock b = fields(bytes);
    // 200 characters behind a length of two varint bytes, since 200 is above 127. The cut below
    // counts on this size.
    ASSERT_EQ(b.values.size(), 202u);

    // Cut inside the two-byte length of `values`.
    ByteVec cut(bytes.begin(), bytes.end() - 203);
    DocArena a1;
    auto r1 = testutil::decode_fresh(cut, a1);
    ASSERT_FALSE(r1.has_value());
    EXPECT_EQ(r1.error().debug(), R"(DecodeError("Decode block error Hit the end of buffer, expected more data"))");

    // A container index equal to the table's length.
    EncodedBlock bad = b;
    auto rows = op_rows(b);
    // The block has one container, so 0 is the sole valid index and 1 is the first one past the
    // end.
    std::get<0>(rows[0]) = 1;
    // Kept in a named variable because `bad.ops` only points at it until the block is written.
    const ByteVec table = op_table(rows);
    bad.ops = table;
    DocArena a2;
    auto r2 = testutil::decode_fresh(write_encoded_block(bad), a2);
    ASSERT_FALSE(r2.has_value());
    EXPECT_TRUE(is_corruption(r2.error()));

    // An op row after the last change has ended.
    EncodedBlock extra = b;
    auto more = op_rows(b);
    more.push_back(more[0]);
    const ByteVec table2 = op_table(more);
    extra.ops = table2;
    // The values are doubled along with the row, so the extra row has content of its own to read.
    // The refusal then comes from the change having no counters left, not from `values` running
    // out.
    ByteVec values(b.values.begin(), b.values.end());
    values.insert(values.end(), b.values.begin(), b.values.end());
    extra.values = values;
    DocArena a3;
    auto r3 = testutil::decode_fresh(write_encoded_block(extra), a3);
    ASSERT_FALSE(r3.has_value());
    EXPECT_TRUE(is_corruption(r3.error()));
}

// --- hardened decoding ---

// A block made of `base` with one field taken from `other`.
ByteVec splice_header(const ByteVec& base, const ByteVec& other) {
    // The counts go along with the header because the header is parsed with them; a header paired
    // with foreign counts could be refused before the ops are looked at.
    EncodedBlock b = fields(base);
    const EncodedBlock o = fields(other);
    b.counts = o.counts;
    b.header = o.header;
    return write_encoded_block(b);
}

void expect_refused(const ByteVec& bytes, const char* what) {
    // The header itself is valid.
    const EncodedBlock b = fields(bytes);
    // Guards the meaning of the test: with a header that reads well, the refusal below must come
    // from a later step of the decoder. `what` names the case in the failure output.
    ASSERT_TRUE(read_block_header(b.counts, b.header).has_value()) << what;
    DocArena arena;
    auto r = testutil::decode_fresh(bytes, arena);
    ASSERT_FALSE(r.has_value()) << what;
    EXPECT_TRUE(is_corruption(r.error())) << what << ": " << r.error().debug();
}

TEST(ChangeBlockHardening, DamagedBlocksAreCorruption) {
    {
        Doc doc;
        std::vector<CrdtChange> changes{testutil::text_change(doc, ID{kPeer, 0}, 0, {}, 1, 2)};
        const ByteVec encoded = encode(changes, doc);
        EncodedBlock b = fields(encoded);
        auto rows = op_rows(b);
        std::get<3>(rows[0]) = 3;
        const ByteVec t = op_table(rows);
        b.ops = t;
        // Both lengths in the counts are raised with the row, so the counts and the op table agree
        // on 3. What is left to refuse is the text, which holds two characters.
        b.counts.counter_len = 3;
        b.counts.lamport_len = 3;
        expect_refused(write_encoded_block(b), "text length 3 for two characters");
    }
    {
        Doc doc;
        std::vector<CrdtOp> ops;
        ops.push_back(doc.text_insert(0, doc.text(), "abcd", 0));
        // A second container keeps this insert in a row of its own. Removing that row leaves 4 of
        // the 6 counters covered while the counts still say 6.
        ops.push_back(doc.text_insert(4, doc.root("t2", ContainerType::Text), "xy", 0));
        std::vector<CrdtChange> changes{make_change(ID{kPeer, 0}, 0, {}, 1, std::move(ops))};
        const ByteVec encoded = encode(changes, doc);
        EncodedBlock b = fields(encoded);
        auto rows = op_rows(b);
        rows.pop_back();
        const ByteVec t = op_table(rows);
        b.ops = t;
        expect_refused(write_encoded_block(b), "rows cover 0-4 of [0, 6)");
    }
    {
        Doc doc;
        const ContainerIdx text = doc.text();
        const ContainerIdx t2 = doc.root("t2", ContainerType::Text);
        // Both versions hold two changes and three counters, so either header fits the other's
        // counts. They differ in the border between the changes: after counter 0 in `short_first`,
        // after counter 1 in `long_first`. Under the short header, the row for "ab" starts in the
        // first change and ends in the second.
        std::vector<CrdtOp> a0, a1, b0, b1;
        a0.push_back(doc.text_insert(0, text, "a", 0));
        a1.push_back(doc.text_insert(1, text, "b", 1));
        a1.push_back(doc.text_insert(2, t2, "c", 0));
        b0.push_back(doc.text_insert(0, text, "ab", 0));
        b1.push_back(doc.text_insert(2, t2, "c", 0));
        std::vector<CrdtChange> short_first{make_change(ID{kPeer, 0}, 0, {}, 1, std::move(a0)),
                                            make_change(ID{kPeer, 1}, 1, Frontiers(ID{kPeer, 0}), 1, std::move(a1))};
        std::vector<CrdtChange> long_first{make_change(ID{kPeer, 0}, 0, {}, 1, std::move(b0)),
                                           make_change(ID{kPeer, 2}, 2, Frontiers(ID{kPeer, 1}), 1, std::move(b1))};
        expect_refused(splice_header(encode(long_first, doc), encode(short_first, doc)), "op crossing changes");
    }
    {
        Doc doc;
        // The encoder writes a negative start as it is given, so a plain encode is enough to
        // produce this block; refusing it is up to the decoder.
        std::vector<CrdtChange> changes{testutil::text_change(doc, ID{kPeer, -5}, 0, {}, 1, 2)};
        expect_refused(encode(changes, doc), "counter_start -5");
    }
    {
        Doc doc;
        // Starting at 10 matters: once the peer is swapped, the dep reads as counter 3 of peer 7,
        // which lies before this change. It can't be mistaken for a dep on the change itself or on
        // a later one.
        std::vector<CrdtChange> changes{testutil::text_change(doc, ID{kPeer, 10}, 0, Frontiers(ID{9, 3}), 1, 2)};
        ByteVec bytes = encode(changes, doc);
        EncodedBlock b = fields(bytes);
        // Peer table [7, 9] → [7, 7]: the stored dep now names the block's own peer.
        ByteVec header(b.header.begin(), b.header.end());
        // Byte 0 is the number of peers, followed by eight bytes for a peer, lowest first. The
        // first peer fills bytes 1 to 8 and the second starts at 9, where the loop writes.
        ASSERT_EQ(header[0], 2);
        for (int k = 0; k < 8; ++k) header[9 + k] = static_cast<std::uint8_t>(kPeer >> (8 * k));
        b.header = header;
        expect_refused(write_encoded_block(b), "stored dep on the own peer");
    }
    {
        Doc doc;
        // A dep on the counter just before the change, here -1. A change that starts at 0 has
        // nothing before it on its own peer.
        std::vector<CrdtChange> changes{testutil::text_change(doc, ID{kPeer, 0}, 0, Frontiers(ID{kPeer, -1}), 1, 2)};
        expect_refused(encode(changes, doc), "self dependency at counter 0");
    }
    {
        Doc doc;
        std::vector<CrdtChange> changes{testutil::text_change(doc, ID{kPeer, 0}, 0, Frontiers(ID{9, -1}), 1, 2)};
        expect_refused(encode(changes, doc), "dep counter -1");
    }
    {
        Doc doc;
        // Two below the largest Lamport, so three atoms still fit and the five of the first change
        // don't. The second change has one atom at the same Lamport, which keeps the end of the
        // block in range: the counts alone look fine, and the overflow shows up only in the first
        // change.
        const Lamport high = std::numeric_limits<Lamport>::max() - 2;
        std::vector<CrdtChange> changes{testutil::text_change(doc, ID{kPeer, 0}, high, {}, 1, 5),
                                        testutil::text_change(doc, ID{kPeer, 5}, high, Frontiers(ID{kPeer, 4}), 1, 1, 5)};
        expect_refused(encode(changes, doc), "Lamports past 2^32 - 1");
    }
    {
        Doc doc;
        std::vector<CrdtChange> changes{testutil::text_change(doc, ID{kPeer, 0}, 0, {}, 1, 2)};
        const ByteVec encoded = encode(changes, doc);
        EncodedBlock b = fields(encoded);
        ByteVec cids(b.cids.begin(), b.cids.end());
        // Pins the layout before the byte is replaced, so that a change of the container table
        // fails here instead of damaging some other byte.
        ASSERT_EQ(cids[3], 2);  // Text
        cids[3] = 0x85;
        b.cids = cids;
        expect_refused(write_encoded_block(b), "container kind 0x85");
    }
}

// Whatever the decoder accepts, the encoder writes back as a block that decodes to
// the same changes: decode, encode, decode is the identity or the first one refuses.
void expect_round_trip_or_refusal(const ByteVec& bytes, const char* what) {
    DocArena first;
    auto changes = testutil::decode_fresh(bytes, first);
    // A refusal passes here. A test that expects the block to be refused has to check that itself,
    // as the Lamport cases below do.
    if (!changes.has_value()) return;
    // The decoded changes refer to `first`, so that arena has to be used to encode them.
    const ByteVec again = encode_change_block(*changes, first);
    DocArena second;
    auto twice = testutil::decode_fresh(again, second);
    ASSERT_TRUE(twice.has_value()) << what << ": " << twice.error().debug();
    testutil::expect_same_changes(*changes, first, *twice, second);
}

TEST(ChangeBlockHardening, HeaderLamportsTheEncoderWouldNotWriteAreRefused) {
    Doc doc;
    // Lamports 10 (two ops) and 12 (one op): the counts say start 10, length 3.
    std::vector<CrdtChange> changes{testutil::text_change(doc, ID{kPeer, 0}, 10, {}, 1, 2),
                                    testutil::text_change(doc, ID{kPeer, 2}, 12, Frontiers(ID{kPeer, 1}), 1, 1, 2)};
    const ByteVec good = encode(changes, doc);
    DocArena arena;
    ASSERT_TRUE(testutil::decode_fresh(good, arena).has_value());
    expect_round_trip_or_refusal(good, "as written");

    struct Case {
        const char* what;
        Lamport start;
        std::uint32_t length;
    };
    // The last change's Lamport isn't stored but follows from the counts: start plus length minus
    // its own ops, which is one here. The cases give 5 + 8 - 1 = 12, 11 + 2 - 1 = 12 and 0 + 3 - 1
    // = 2. The first change is read as 10 each time, which disagrees with the start in all three.
    const Case cases[] = {
        // The last change still at 12, the first read from its column as 10.
        {"start before the first change", 5, 8},
        {"start after the first change", 11, 2},
        // The fuzzer's find: the last change below the first, so that the length
        // the encoder recomputes wraps past 2^32.
        {"last change below the first", 0, 3},
    };
    for (const Case& c : cases) {
        EncodedBlock b = fields(good);
        b.counts.lamport_start = c.start;
        b.counts.lamport_len = c.length;
        const ByteVec bytes = write_encoded_block(b);
        // Read back from the written bytes, so the check covers what a decoder would receive and
        // not the struct that was edited.
        const EncodedBlock again = fields(bytes);
        auto header = read_block_header(again.counts, again.header);
        ASSERT_FALSE(header.has_value()) << c.what;
        EXPECT_EQ(header.error().debug(), "DecodeError(\"Decode block error: invalid lamport\")") << c.what;
        expect_round_trip_or_refusal(bytes, c.what);
    }

    // One change: its Lamport length is its counter length.
    std::vector<CrdtChange> one{testutil::text_change(doc, ID{kPeer, 0}, 4, {}, 1, 3)};
    // Named: the fields point into these bytes.
    const ByteVec one_bytes = encode(one, doc);
    EncodedBlock b = fields(one_bytes);
    // From 3 to 4, while the single change still has three ops.
    ++b.counts.lamport_len;
    const ByteVec longer = write_encoded_block(b);
    EXPECT_FALSE(read_block_header(fields(longer).counts, fields(longer).header).has_value());
    expect_round_trip_or_refusal(longer, "one change, Lamport length past its ops");
}

// The first Lamport can be had without an arena or a full decode. Input too short to hold it gives
// nullopt, not an error value.
TEST(ChangeBlockFormat, PeekReadsTheFirstLamport) {
    Doc doc;
    std::vector<CrdtChange> changes{testutil::text_change(doc, ID{kPeer, 3}, 77, {}, 1, 2)};
    const ByteVec bytes = encode(changes, doc);
    EXPECT_EQ(peek_lamport_start(bytes), 77u);
    EXPECT_EQ(peek_lamport_start(ByteVec{0x01}), std::nullopt);
}

// Changes that can't be written are mistakes of the caller, so the encoder throws FatalError,
// where the decoder returns an error value for bad bytes. The exact messages are part of what is
// checked.
TEST(ChangeBlockFormat, UnknownValuesNeverReachTheEncoder) {
    Doc doc;
    std::vector<CrdtOp> ops;
    // The range has a length of two but no values behind it in the arena, so there is nothing to
    // write.
    ops.emplace_back(0, doc.list(), OpContent(ListOp::Insert{SliceRange::unknown(2), 0}));
    std::vector<CrdtChange> changes{make_change(ID{kPeer, 0}, 0, {}, 1, std::move(ops))};
    try {
        (void)encode(changes, doc);
        FAIL() << "encoded an insert of unknown values";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "block encoder: insert of unknown values");
    }
    std::vector<CrdtOp> text_ops;
    // The values are stored properly; what doesn't fit is the container, since list values are
    // inserted into a text.
    text_ops.push_back(doc.list_insert(0, doc.text(), {VeskValue()}, 0));
    std::vector<CrdtChange> wrong{make_change(ID{kPeer, 0}, 0, {}, 1, std::move(text_ops))};
    try {
        (void)encode(wrong, doc);
        FAIL() << "encoded a list insert into a text";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(),
                     "assertion failed: matches!(op.container.get_type(), ContainerType::List |\n"
                     "    ContainerType::MovableList)");
    }
}

// --- inserts of one change written as one op ---

// One insert run of a change, given as the parts a receiver may hold it in.
struct InsertRunCase {
    // `text` selects which of the two vectors is used; the other stays empty.
    const char* name;
    bool text;
    std::vector<std::string> texts;    // text parts
    std::vector<std::size_t> counts;   // list parts: how many values each
};

// The run's change: as one op, or as one op per part with other content stored between
// the parts (as a receiver of the change in pieces keeps it), so that no two join in
// memory.
CrdtChange insert_run_change(Doc& doc, const InsertRunCase& rc, bool in_parts) {
    const ContainerIdx target = rc.text ? doc.text() : doc.list();
    std::vector<CrdtOp> ops;
    Counter counter = 0;
    std::uint64_t pos = 0;
    // Counter and position advance by atoms, not bytes: after a character of three bytes the next
    // part starts at 1. The part is already stored when this runs, so the fillers land between it
    // and the next one.
    auto push = [&](CrdtOp op) {
        counter += static_cast<Counter>(op.atom_len());
        pos += op.atom_len();
        ops.push_back(std::move(op));
        if (in_parts) {
            EXPECT_TRUE(doc.arena->alloc_str("~").has_value());
            EXPECT_TRUE(doc.arena->alloc_values({VeskValue(std::int64_t{-1})}).has_value());
        }
    };
    if (rc.text) {
        std::string whole;
        for (const std::string& t : rc.texts) {
            if (in_parts) push(doc.text_insert(counter, target, t, static_cast<std::uint32_t>(pos)));
            whole += t;
        }
        if (!in_parts) push(doc.text_insert(counter, target, whole, 0));
    } else {
        VeskValueList whole;
        // Runs on across the parts, so the split and the whole version hold the same values: 0,
        // "v1", 2, "v3" and so on.
        std::int64_t next = 0;
        for (std::size_t n : rc.counts) {
            VeskValueList part;
            for (std::size_t k = 0; k < n; ++k, ++next) {
                part.push_back(next % 2 == 0 ? VeskValue(next) : VeskValue::string("v" + std::to_string(next)));
            }
            // Copied before the part is moved into its op below.
            whole.insert(whole.end(), part.begin(), part.end());
            if (in_parts) push(doc.list_insert(counter, target, std::move(part), pos));
        }
        if (!in_parts) push(doc.list_insert(counter, target, std::move(whole), 0));
    }
    return make_change(ID{kPeer, 0}, 0, {}, 1, std::move(ops));
}

// Builds a run twice, whole and in parts, in separate documents and expects equal bytes. Equal
// bytes matter because peers that received a change differently should still write the same block.
TEST(ChangeBlockFormat, AnInsertRunHeldInPartsIsWrittenAsItsAuthorWroteIt) {
    // The cases of 100 and 100 cross a size border: the length of one part fits a varint byte, the
    // joined length of 200 needs two. The length therefore has to be written for the whole run and
    // can't be patched into the first part's byte.
    const std::vector<InsertRunCase> cases = {
        {"text of wide characters", true, {"\xE4\xB8\xAD", "\xF0\x9F\x98\x80"}, {}},
        {"text in three parts", true, {"ab", "c", "de"}, {}},
        {"text whose byte count outgrows one varint byte", true, {std::string(100, 'a'), std::string(100, 'b')}, {}},
        {"list of two values", false, {}, {1, 1}},
        {"list in three parts", false, {}, {2, 3, 1}},
        {"list whose value count outgrows one varint byte", false, {}, {100, 100}},
    };
    for (const InsertRunCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        Doc whole_doc;
        Doc parts_doc;
        const std::vector<CrdtChange> whole{insert_run_change(whole_doc, rc, false)};
        const std::vector<CrdtChange> parts{insert_run_change(parts_doc, rc, true)};
        ASSERT_EQ(whole[0].ops.size(), 1u);
        ASSERT_EQ(parts[0].ops.size(), rc.text ? rc.texts.size() : rc.counts.size());
        const ByteVec bytes = encode(whole, whole_doc);
        EXPECT_EQ(encode(parts, parts_doc), bytes);
        // Also rules out that both versions agree on two rows.
        EXPECT_EQ(op_rows(fields(bytes)).size(), 1u);
        // Read back, the run is one op holding every part.
        DocArena arena;
        auto decoded = testutil::decode_fresh(encode(parts, parts_doc), arena);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().debug();
        testutil::expect_same_changes(whole, *whole_doc.arena, *decoded, arena);
    }
}

TEST(ChangeBlockFormat, InsertsThatDoNotContinueEachOtherStayApart) {
    Doc doc;
    const ContainerIdx text = doc.text();
    const ContainerIdx other = doc.root("other", ContainerType::Text);
    // `rows` is the number of op rows expected in the encoded block.
    struct Case {
        const char* name;
        std::vector<CrdtChange> changes;
        std::size_t rows;
    };
    auto one = [&](std::vector<CrdtOp> ops) { return std::vector<CrdtChange>{make_change(ID{kPeer, 0}, 0, {}, 1, std::move(ops))}; };
    std::vector<Case> cases;
    {
        std::vector<CrdtOp> ops;
        ops.push_back(doc.text_insert(0, text, "ab", 0));
        // The counter continues the run but the position doesn't: "ab" ends at 2 and this goes in
        // at 0.
        ops.push_back(doc.text_insert(2, text, "c", 0));
        cases.push_back({"not at the run's end", one(std::move(ops)), 2});
    }
    {
        std::vector<CrdtOp> ops;
        ops.push_back(doc.text_insert(0, text, "ab", 0));
        // Counter and position both continue the run, so the container alone has to keep the two
        // apart.
        ops.push_back(doc.text_insert(2, other, "c", 2));
        cases.push_back({"another container", one(std::move(ops)), 2});
    }
    {
        std::vector<CrdtOp> ops;
        ops.push_back(doc.text_insert(0, text, "ab", 0));
        ops.emplace_back(2, text, OpContent(DeleteSpanWithId{ID{kPeer, 0}, DeleteSpan{0, 1}}));
        // Position 1 is the end of the text once the deletion has taken one of its two characters.
        // The deletion holds counter 2, so the counters of the two inserts don't meet either.
        ops.push_back(doc.text_insert(3, text, "c", 1));
        cases.push_back({"a deletion between", one(std::move(ops)), 3});
    }
    {
        std::vector<CrdtOp> ops;
        ops.push_back(doc.list_insert(0, doc.list(), {VeskValue(std::int64_t{1})}, 0));
        ops.push_back(doc.text_insert(1, text, "c", 1));
        cases.push_back({"a list insert then a text insert", one(std::move(ops)), 2});
    }
    {
        std::vector<CrdtChange> changes{testutil::text_change(doc, ID{kPeer, 0}, 0, {}, 1, 2)};
        const ID deps[] = {ID{kPeer, 1}};
        // Continues the first insert in container, counter and position, 2 in both cases. The
        // border between the changes is what keeps them apart, since a row can't belong to two
        // changes.
        changes.push_back(testutil::text_change(doc, ID{kPeer, 2}, 2, Frontiers::from_ids(deps), 2, 1, 2));
        cases.push_back({"two changes", std::move(changes), 2});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteVec bytes = encode(c.changes, doc);
        EXPECT_EQ(op_rows(fields(bytes)).size(), c.rows);
        DocArena arena;
        auto decoded = testutil::decode_fresh(bytes, arena);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().debug();
        // Compares the number of ops as well, so the decoder must not join them either.
        testutil::expect_same_changes(c.changes, *doc.arena, *decoded, arena);
    }
}

}  // namespace
}  // namespace vesk
