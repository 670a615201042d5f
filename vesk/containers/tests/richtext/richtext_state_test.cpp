// The text state: its payload (fixed vectors, round trips, refusals), local ops,
// emptiness, the whole text as an event and the seeded mutation run of the reader.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "vesk_test/seed_mutation.hpp"
#include "entries/states/text_payload_entry.hpp"
#include "richtext_test_util.hpp"
#include "vesk/history/codec/columnar/delta_rle.hpp"
#include "vesk/history/codec/columnar/table.hpp"
#include "vesk/history/codec/compact.hpp"

namespace vesk {
namespace {

using testing::describe;
using testing::hex;
using testing::TextSource;

// The one index that every state here is built with, both by empty_state and by the readers.
const ContainerIdx kIdx = ContainerIdx::from_index_and_type(3, ContainerType::Text);
constexpr PeerID kP = 7;
constexpr PeerID kQ = 8;

RichtextState empty_state() { return RichtextState::new_empty(kIdx, testing::built_in_config()); }

// Splits a payload into its text value and the bytes after it, and reads it.
Result<RichtextState> read_payload(const ByteVec& payload) {
    // The payload opens with a length-prefixed text, and the reader's remaining count tells where
    // it ends: for "05 48 65 6C 6C 6F 01 ..." six bytes are used and the rest starts at 01, the
    // peer count. The payload must hold at least a readable text, because the value is
    // dereferenced even when the expectation fails.
    compact::Reader r(payload);
    auto text = r.bytes();
    EXPECT_TRUE(text.has_value());
    const std::size_t used = payload.size() - r.remaining();
    VeskValue v = VeskValue::string(std::string(reinterpret_cast<const char*>(text->data()), text->size()));
    return RichtextState::from_snapshot(kIdx, v, ByteSpan(payload.data() + used, payload.size() - used),
                                        testing::built_in_config());
}

ByteVec written(RichtextState& s) {
    ByteVec out;
    s.write_snapshot(out);
    return out;
}

// The id is given as peer, lamport, counter: {kP, 20, 10} gives "Hello" the counters 10 to 14, as
// the rows in StyledRowsAndReadBack show. The text comes from the caller's TextSource, so inserts
// made one after the other from the same source are neighbours in memory.
void insert(RichtextState& s, TextSource& src, std::string_view text, IdFull id, std::uint64_t at = 0) {
    RichtextRawDelta d;
    d.push_retain(at, EmptyAttr{});
    d.push_insert(RichtextElement(src.chunk(text, id)), EmptyAttr{});
    s.apply_diff_and_convert(d);
}

// Both anchors go in with one diff, so the retain of len runs from just after the start anchor to
// the end anchor. On "Hello" with start 1 and len 3 the entities become H, start, e, l, l, end, o,
// at indexes 0 to 6. Later drains rely on these indexes.
void style_over(RichtextState& s, const StyleOpRef& op, std::uint64_t start, std::uint64_t len) {
    RichtextRawDelta d;
    d.push_retain(start, EmptyAttr{});
    d.push_insert(testing::start_of(op), EmptyAttr{});
    d.push_retain(len, EmptyAttr{});
    d.push_insert(testing::end_of(op), EmptyAttr{});
    s.apply_diff_and_convert(d);
}

// Lamport 40 and counter 30, from a peer other than the one that typed the text, so a payload with
// this mark lists two peers.
StyleOpRef bold_q() { return make_style_op(40, kQ, 30, "bold", VeskValue(true), TextStyleInfo{0x84}); }

RichtextState hello_bold(TextSource& src) {
    RichtextState s = empty_state();
    insert(s, src, "Hello", IdFull{kP, 20, 10});
    style_over(s, bold_q(), 1, 3);
    return s;
}

// Every state the tests write, by name: the seeds of the mutation run.
std::vector<std::pair<std::string, ByteVec>> fixture_payloads() {
    // The names double as file names of the seeds on disk. Adding, renaming or changing an entry
    // therefore needs the seed files written again, or OnDiskSeedsAreWhatTheWriterWrites fails.
    std::vector<std::pair<std::string, ByteVec>> out;
    TextSource src;
    {
        RichtextState s = empty_state();
        out.emplace_back("empty", written(s));
    }
    {
        RichtextState s = empty_state();
        insert(s, src, "Hello", IdFull{kP, 20, 10});
        out.emplace_back("hello", written(s));
    }
    {
        RichtextState s = hello_bold(src);
        out.emplace_back("hello_bold", written(s));
    }
    {
        RichtextState s = empty_state();
        insert(s, src, "héllo", IdFull{kP, 0, 0});
        out.emplace_back("hello_accent", written(s));
    }
    {
        // Empty chunks left by in-place deletions are not written.
        RichtextState s = hello_bold(src);
        // The later range goes first so that the index of the earlier one still holds: entities 2
        // to 4 are "ell", then entity 0 is "H". What stays is start, end and "o".
        s.loaded().drain_by_entity_index(2, 3, nullptr);
        s.loaded().drain_by_entity_index(0, 1, nullptr);
        out.emplace_back("empty_chunks", written(s));
    }
    {
        // An end anchor whose start was deleted alone.
        RichtextState s = hello_bold(src);
        // Entity 1 is the start anchor; its end anchor moves from index 5 to 4 and stays.
        s.loaded().drain_by_entity_index(1, 1, nullptr);
        out.emplace_back("orphan_end", written(s));
    }
    {
        RichtextState s = empty_state();
        insert(s, src, "x", IdFull{kP, 0, 0});
        style_over(s, make_style_op(9, kQ, 4, "link", VeskValue::string("https://example.test"), TextStyleInfo{0x80}),
                   0, 1);
        // The order was start, "x", end, so this takes the "x" and leaves a mark around no text.
        s.loaded().drain_by_entity_index(1, 1, nullptr);
        out.emplace_back("anchors_only", written(s));
    }
    {
        RichtextState s = empty_state();
        // The first four characters take 1, 2, 3 and 4 bytes in UTF-8, so an offset in characters
        // mistaken for one in bytes shows up. The second insert lands right behind them, from
        // another peer, and the two marks overlap: the italic one begins before the comment and
        // ends inside it.
        insert(s, src, "aé€😀 mixed", IdFull{kP, 0, 0});
        insert(s, src, "Ωmega", IdFull{kQ, 3, 0}, 4);
        style_over(s, make_style_op(50, kQ, 9, "comment:1", VeskValue(std::int64_t{42}), TextStyleInfo{0x80}), 2, 5);
        style_over(s, make_style_op(51, kP, 11, "italic", VeskValue(), TextStyleInfo{0x84}), 0, 4);
        out.emplace_back("mixed", written(s));
    }
    return out;
}

TEST(TextPayload, EmptyTextVector) {
    RichtextState s = empty_state();
    ByteVec b = written(s);
    // In order: text length 0, no peers, 3 table fields, 4 columns of zero length each, no keys,
    // no marks.
    EXPECT_EQ(hex(b), "00 00 03 04 00 00 00 00 00 00");
    auto back = read_payload(b);
    ASSERT_TRUE(back.has_value());
    // Checked on both sides of is_empty, because that question must be answered without building
    // the tree. A state that was just read starts with change counter 1, not 0.
    EXPECT_FALSE(back->is_loaded());
    EXPECT_TRUE(back->is_empty());
    EXPECT_FALSE(back->is_loaded());
    EXPECT_EQ(back->change_counter(), 1u);
}

TEST(TextPayload, HelloVector) {
    TextSource src;
    RichtextState s = empty_state();
    insert(s, src, "Hello", IdFull{kP, 20, 10});
    // After the text come one peer (7 in eight little-endian bytes), 3 fields and 4 columns, each
    // led by its byte length 02. Signed numbers are zigzag coded, so counter 10 is 14, the lamport
    // distance 20 - 10 = 10 is 14 as well, and length 5 is 0A. The closing zeros are the key and
    // mark counts.
    EXPECT_EQ(hex(written(s)),
              "05 48 65 6C 6C 6F 01 07 00 00 00 00 00 00 00 03 04 02 01 00 02 01 14 02 01 14 02 01 0A 00 00");
}

TEST(TextPayload, StyledRowsAndReadBack) {
    TextSource src;
    RichtextState s = hello_bold(src);
    ByteVec b = written(s);
    compact::Reader r(b);
    ASSERT_TRUE(r.bytes().has_value());
    auto peers = r.u64();
    ASSERT_EQ(*peers, 2u);
    // Two peers of eight bytes each.
    ASSERT_TRUE(r.take(16).has_value());
    ASSERT_EQ(*r.u64(), 3u);
    auto rows = columnar::decode_table<columnar::DeltaRleColumn<std::uint64_t>, columnar::DeltaRleColumn<std::int32_t>,
                                       columnar::DeltaRleColumn<std::int32_t>, columnar::DeltaRleColumn<std::int32_t>>(r);
    ASSERT_TRUE(rows.has_value());
    using Row = std::tuple<std::uint64_t, std::int32_t, std::int32_t, std::int32_t>;
    // A row is peer index, counter, lamport minus counter, and length. A positive length is text,
    // 0 is a start anchor and -1 an end anchor. "Hello" is cut by the anchors into counters 10, 11
    // to 13, and 14; the end anchor takes the counter after its start, 31 after 30, with the same
    // distance 40 - 30 = 10.
    EXPECT_EQ(*rows, (std::vector<Row>{{0, 10, 10, 1}, {1, 30, 10, 0}, {0, 11, 10, 3}, {1, 31, 10, -1}, {0, 14, 10, 1}}));
    ASSERT_EQ(*r.u64(), 1u);
    EXPECT_EQ(*r.str(), "bold");
    ASSERT_EQ(*r.u64(), 1u);

    auto back = read_payload(b);
    ASSERT_TRUE(back.has_value());
    RichtextChunkTree& t = back->loaded();
    // Entity 1 is the start anchor and entity 5 the end anchor. Entity 6 is "o", whose event index
    // is 4 because anchors take no room in events.
    EXPECT_TRUE(t.tree().get_elem(t.query(1, PositionKind::Entity)->cursor.leaf)->anchor()->is_start());
    EXPECT_FALSE(t.tree().get_elem(t.query(5, PositionKind::Entity)->cursor.leaf)->anchor()->is_start());
    EXPECT_EQ(t.query(6, PositionKind::Entity)->event_index, 4u);
    auto runs = t.style_map()->runs();
    ASSERT_GE(runs.size(), 2u);
    // The styled run is [1, 6) in entities, so it takes in both anchors besides the three letters.
    EXPECT_EQ(runs[1].start, 1u);
    EXPECT_EQ(runs[1].end, 6u);
    EXPECT_EQ(runs[1].styles->size(), 1u);
    EXPECT_EQ(describe(back->to_diff()), "i\"H\" i\"ell\"{bold:Bool(true)} i\"o\"");
}

TEST(TextPayload, NonAsciiTextTakesItsBytes) {
    TextSource src;
    RichtextState s = empty_state();
    insert(s, src, "héllo", IdFull{kP, 0, 0});
    EXPECT_EQ(s.loaded().len(PositionKind::Unicode), 5u);
    ByteVec b = written(s);
    // The leading number counts bytes, not characters: "é" takes two, so five characters give 6.
    EXPECT_EQ(b[0], 6);
}

TEST(TextPayload, LongNonAsciiRowsAreCutAtTheCap) {
    TextSource src;
    RichtextState s = empty_state();
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "€";  // 9,000 bytes in one row
    insert(s, src, text, IdFull{kP, 0, 0});
    ByteVec b = written(s);
    auto back = read_payload(b);
    ASSERT_TRUE(back.has_value());
    // The cap binds the chunks in the tree, not the payload: reading cuts the 9,000 bytes into
    // three leaves, and writing the loaded tree must give the bytes of the first write again, so
    // the cuts leave no trace.
    for (const RichtextElement& e : back->loaded().elements()) EXPECT_LE(e.text()->byte_len(), kMaxNonAsciiChunkBytes);
    EXPECT_EQ(back->loaded().tree().leaf_count(), 3u);
    EXPECT_EQ(written(*back), b);
}

TEST(TextPayload, EveryWrittenStateReadsBackToTheSameBytes) {
    for (auto& [name, bytes] : fixture_payloads()) {
        auto back = read_payload(bytes);
        ASSERT_TRUE(back.has_value()) << name << ": " << back.error().display();
        // Written before loaded() is first called, so this covers a state whose tree has not been
        // asked for; the long text test above covers the loaded order.
        EXPECT_EQ(hex(written(*back)), hex(bytes)) << name;
        back->loaded().check_invariants();
    }
}

TEST(TextPayload, EmptyChunksAndContinuingChunksWriteNoExtraRows) {
    TextSource src;
    RichtextState s = empty_state();
    insert(s, src, "abc", IdFull{kP, 0, 0});
    insert(s, src, "de", IdFull{kP, 3, 3}, 3);
    // Split the run in the tree without changing ids: a mark and its removal.
    style_over(s, bold_q(), 1, 1);
    // Entities are a, start, b, end, c, d, e. Dropping index 1 moves the end anchor from 3 to 2,
    // which is why the second drain uses 2.
    s.loaded().drain_by_entity_index(1, 1, nullptr);
    s.loaded().drain_by_entity_index(2, 1, nullptr);
    EXPECT_GT(s.loaded().tree().leaf_count(), 1u);
    ByteVec b = written(s);
    RichtextState plain = empty_state();
    TextSource src2;
    insert(plain, src2, "abcde", IdFull{kP, 0, 0});
    // The pieces may share a row because peer, counter and lamport run on: "abc" holds 0 to 2 and
    // "de" starts at 3 for both numbers.
    EXPECT_EQ(hex(b), hex(written(plain)));
}

TEST(TextState, ChangeCounterOfLocalOps) {
    TextSource src;
    RichtextState s = empty_state();
    insert(s, src, "Hello", IdFull{kP, 20, 10});
    auto back = read_payload(written(s));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->change_counter(), 1u);
    // The last number is the position: 5 is the end of "Hello".
    ListOp::InsertText ins{src.add("!"), 0, 1, 5};
    ASSERT_TRUE(back->apply_local_op(OpContent(ins), IdFull{kP, 30, 30}).has_value());
    EXPECT_EQ(back->change_counter(), 2u);
    EXPECT_EQ(testing::text_of(*back), "Hello!");
    // A style end on its own leaves the text as it was but still counts as a change.
    ASSERT_TRUE(back->apply_local_op(OpContent(ListOp::StyleEnd{}), IdFull{kP, 31, 31}).has_value());
    EXPECT_EQ(back->change_counter(), 3u);
    EXPECT_EQ(testing::text_of(*back), "Hello!");
    // The start op carries the whole range [0, 2), so "He" is bold with no style end following it.
    ListOp::StyleStart mark{0, 2, InternalString("bold"), VeskValue(true), TextStyleInfo{0x84}};
    ASSERT_TRUE(back->apply_local_op(OpContent(mark), IdFull{kP, 32, 32}).has_value());
    // "!" lies in another buffer than the read text, so it is an insert of its own.
    EXPECT_EQ(describe(back->to_diff()), "i\"He\"{bold:Bool(true)} i\"llo\" i\"!\"");
    // A list set has no meaning for text and comes back as an error.
    EXPECT_FALSE(back->apply_local_op(OpContent(ListOp::Set{IdLp{}, VeskValue()}), IdFull{}).has_value());
}

TEST(TextState, AnchorsAloneAreNotEmpty) {
    TextSource src;
    RichtextState s = empty_state();
    insert(s, src, "x", IdFull{kP, 0, 0});
    style_over(s, bold_q(), 0, 1);
    s.loaded().drain_by_entity_index(1, 1, nullptr);
    // Emptiness goes by entities, not by visible text: the two anchors left make the state
    // non-empty though its value is "". After a read the same answer must come without loading.
    EXPECT_FALSE(s.is_empty());
    EXPECT_EQ(s.loaded().len(PositionKind::Entity), 2u);
    EXPECT_EQ(s.get_value(), VeskValue::string(""));
    auto back = read_payload(written(s));
    ASSERT_TRUE(back.has_value());
    EXPECT_FALSE(back->is_empty());
    EXPECT_FALSE(back->is_loaded());
}

TEST(TextState, LocalDeletesInBothDirections) {
    // A negative length deletes backwards and includes the position itself: {5, -3} takes 3, 4 and
    // 5, while {5, 3} takes 5, 6 and 7.
    for (auto [len, expected] : {std::pair<std::int64_t, const char*>{-3, "0126789"}, {3, "0123489"}}) {
        TextSource src;
        RichtextState s = empty_state();
        insert(s, src, "0123456789", IdFull{kP, 0, 0});
        ListOp::Delete del{DeleteSpanWithId{ID{kP, 0}, DeleteSpan{5, len}}};
        ASSERT_TRUE(s.apply_local_op(OpContent(del), IdFull{kP, 20, 20}).has_value());
        EXPECT_EQ(testing::text_of(s), expected) << len;
    }
    TextSource src;
    RichtextState s = empty_state();
    insert(s, src, "ab", IdFull{kP, 0, 0});
    // Five characters from position 1 would end at 6 in a text of 2. The op must fail as a whole,
    // without deleting the "b" it could reach.
    ListOp::Delete past{DeleteSpanWithId{ID{kP, 0}, DeleteSpan{1, 5}}};
    auto r = s.apply_local_op(OpContent(past), IdFull{kP, 20, 20});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VeskError::Kind::OutOfBound);
    EXPECT_EQ(testing::text_of(s), "ab");
}

TEST(TextState, WholeTextAsAnEvent) {
    TextSource src;
    RichtextState plain = empty_state();
    insert(plain, src, "ab", IdFull{kP, 0, 0});
    insert(plain, src, "cd", IdFull{kQ, 0, 0}, 2);
    // The two inserts differ in peer but lie side by side in one buffer, so they come out as a
    // single insert.
    EXPECT_EQ(describe(plain.to_diff()), "i\"abcd\"");
    RichtextState none = empty_state();
    EXPECT_EQ(describe(none.to_diff()), "");
}

TEST(TextState, CanGrowWithinTheLimit) {
    RichtextState s = empty_state();
    EXPECT_TRUE(s.can_grow_by(10, 10));
    // The limit is inclusive: kMaxLen fits, one more does not.
    EXPECT_FALSE(s.can_grow_by(RichtextState::kMaxLen + 1, 1));
    EXPECT_TRUE(s.can_grow_by(RichtextState::kMaxLen, RichtextState::kMaxLen));
}

// --- refusals ---

ByteVec leb(std::uint64_t v) {
    ByteVec out;
    compact::write_u64(out, v);
    return out;
}

ByteVec cat(std::initializer_list<ByteVec> parts) {
    ByteVec out;
    for (const ByteVec& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The chunk table of the given rows, keys and raw mark bytes.
ByteVec table(const std::vector<std::tuple<std::uint64_t, std::int32_t, std::int32_t, std::int32_t>>& rows,
              std::vector<std::string> keys, ByteVec marks, std::uint64_t mark_count, std::uint64_t fields = 3) {
    ByteVec out = leb(fields);
    auto ok = columnar::encode_table<columnar::DeltaRleColumn<std::uint64_t>, columnar::DeltaRleColumn<std::int32_t>,
                                     columnar::DeltaRleColumn<std::int32_t>, columnar::DeltaRleColumn<std::int32_t>>(out,
                                                                                                                    rows);
    EXPECT_TRUE(ok.has_value());
    compact::write_u64(out, keys.size());
    for (const std::string& k : keys) compact::write_str(out, k);
    compact::write_u64(out, mark_count);
    out.insert(out.end(), marks.begin(), marks.end());
    return out;
}

ByteVec one_peer() { return cat({leb(1), ByteVec{7, 0, 0, 0, 0, 0, 0, 0}}); }
// Field count 3, key index 0, the two bytes of the value true, then the style info byte.
ByteVec bold_mark() { return ByteVec{0x03, 0x00, 0x01, 0x01, 0x84}; }

TEST(TextPayload, MalformedPayloadsAreRefused) {
    const char* state_failed = "Decode error: (Decode text state failed)";
    struct Case {
        const char* name;
        VeskValue value;
        ByteVec rest;
        const char* display;
    };
    // Room reserved for 2^40 peers of eight bytes would be 2^43 bytes, so the count has to be
    // refused against the nine bytes that follow.
    ByteVec big_peer_count = cat({leb(std::uint64_t{1} << 40), ByteVec(9, 0)});
    // Apart from the first two, the cases pair a valid text with one broken part. A row of length
    // 0 takes the next mark, so it fails when none is left. Text rows must use up the text
    // exactly: length 3 on "ab" overruns, length 1 on "abc" leaves two bytes. In the last case the
    // counter bytes hold 2^32, which zigzag turns into 2^31, one above the largest 32-bit signed
    // value.
    const Case cases[] = {
        {"value not a string", VeskValue(std::int64_t{3}), ByteVec{}, "Decode error: (Decode text value failed)"},
        {"bad UTF-8", VeskValue::string("\xC3"), cat({one_peer(), table({{0, 0, 0, 1}}, {}, {}, 0)}), state_failed},
        {"field count 2", VeskValue::string("a"), cat({one_peer(), table({{0, 0, 0, 1}}, {}, {}, 0, 2)}), state_failed},
        {"three span columns", VeskValue::string("a"), cat({one_peer(), leb(3), leb(3), ByteVec{0, 0, 0, 0, 0}}),
         state_failed},
        {"peer index 1 of 1", VeskValue::string("a"), cat({one_peer(), table({{1, 0, 0, 1}}, {}, {}, 0)}), state_failed},
        {"key index 3 of 1", VeskValue::string("a"),
         cat({one_peer(), table({{0, 0, 0, 0}, {0, 0, 0, 1}}, {"bold"}, ByteVec{0x03, 0x03, 0x01, 0x01, 0x84}, 1)}),
         state_failed},
        {"start without a mark", VeskValue::string("a"),
         cat({one_peer(), table({{0, 0, 0, 0}, {0, 0, 0, 1}}, {"bold"}, {}, 0)}), state_failed},
        {"mark with two fields", VeskValue::string("a"),
         cat({one_peer(), table({{0, 0, 0, 0}, {0, 0, 0, 1}}, {"bold"}, ByteVec{0x02, 0x00, 0x01}, 1)}), state_failed},
        {"length -2", VeskValue::string("a"), cat({one_peer(), table({{0, 0, 0, -2}}, {}, {}, 0)}), state_failed},
        {"text row past the text", VeskValue::string("ab"), cat({one_peer(), table({{0, 0, 0, 3}}, {}, {}, 0)}),
         state_failed},
        {"two bytes left over", VeskValue::string("abc"), cat({one_peer(), table({{0, 0, 0, 1}}, {}, {}, 0)}),
         state_failed},
        {"peer count 2^40 with 9 bytes left", VeskValue::string(""), big_peer_count, state_failed},
        {"truncated table", VeskValue::string("a"), cat({one_peer(), leb(3), leb(4), leb(5)}), state_failed},
        {"counter outside 32 bits", VeskValue::string("a"),
         cat({one_peer(), leb(3), leb(4), leb(2), ByteVec{0x01, 0x00}, leb(6),
              ByteVec{0x01, 0x80, 0x80, 0x80, 0x80, 0x10}, leb(2), ByteVec{0x01, 0x00}, leb(2), ByteVec{0x01, 0x02},
              leb(0), leb(0)}),
         state_failed},
    };
    for (const Case& c : cases) {
        auto r = RichtextState::from_snapshot(kIdx, c.value, c.rest, testing::built_in_config());
        // An assertion, not an expectation, since the lines below read the error and a success has
        // none.
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().kind(), VeskError::Kind::DecodeError) << c.name;
        EXPECT_EQ(r.error().display(), c.display) << c.name;
    }
}

TEST(TextPayload, ExtraFieldsColumnsAndMarksAreIgnored) {
    // The first mark announces four fields and carries one byte more than bold_mark. The second
    // has no start row to claim it. The text must still come out bold once.
    ByteVec rows = table({{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 0, -1}}, {"bold"},
                         cat({ByteVec{0x04, 0x00, 0x01, 0x01, 0x84, 0x00}, bold_mark()}), 2, 4);
    auto r = RichtextState::from_snapshot(kIdx, VeskValue::string("a"), cat({one_peer(), rows}),
                                          testing::built_in_config());
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(describe(r->to_diff()), "i\"a\"{bold:Bool(true)}");
}

TEST(TextPayload, AnOrphanEndReadsAsAPlaceholder) {
    // The end row has counter 6 and lamport 6 + 4 = 10, and no start row comes before it. It takes
    // one entity, styles nothing and keeps its id, so writing gives the same bytes.
    ByteVec rows = table({{0, 0, 0, 1}, {0, 6, 4, -1}}, {}, {}, 0);
    ByteVec payload = cat({leb(1), ByteVec{'a'}, one_peer(), rows});
    auto r = read_payload(payload);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->loaded().len(PositionKind::Entity), 2u);
    EXPECT_FALSE(r->loaded().has_style());
    EXPECT_EQ(hex(written(*r)), hex(payload));
}

// --- the mutation run of the reader ---

std::filesystem::path seed_dir() {
    // The last folder name is also the one the mutation test passes to load_seeds.
    return std::filesystem::path(KESTROVA_TEST_DATA_DIR) / "fuzz_seeds" / "vesk_text_payload";
}

TEST(TextPayloadSeeds, OnDiskSeedsAreWhatTheWriterWrites) {
    // Setting the variable to anything, even an empty value, turns the test into a writer that
    // compares nothing. Run it again without the variable to check the files.
    const bool regenerate = std::getenv("KESTROVA_WRITE_SEEDS") != nullptr;
    if (regenerate) std::filesystem::create_directories(seed_dir());
    for (auto& [name, bytes] : fixture_payloads()) {
        std::filesystem::path p = seed_dir() / (name + ".bin");
        if (regenerate) {
            std::ofstream out(p, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            continue;
        }
        // Binary mode on both sides, since newline translation would change payload bytes.
        std::ifstream in(p, std::ios::binary);
        ASSERT_TRUE(in.good()) << p;
        ByteVec disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(hex(disk), hex(bytes)) << name;
    }
}

TEST(TextPayloadSeeds, SeededMutationsNeverCrash) {
    auto seeds = fuzzing::load_seeds(KESTROVA_TEST_DATA_DIR, "vesk_text_payload");
    ASSERT_FALSE(seeds.empty());
    // The unchanged seeds go first, so a failure here is not due to a mutation.
    for (const ByteVec& s : seeds) fuzz::text_payload_entry(s.data(), s.size());
    // A fixed seed makes the generator give the same numbers on each run, so a crash can be
    // repeated. The entry's outcome is not checked: the test passes when all calls return.
    std::mt19937_64 rng(0x7E47);
    for (int i = 0; i < 4000; ++i) {
        ByteVec m = fuzzing::mutate(seeds[rng() % seeds.size()], rng, 512);
        fuzz::text_payload_entry(m.data(), m.size());
    }
}

}  // namespace
}  // namespace vesk
