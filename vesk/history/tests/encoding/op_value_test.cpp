/*
 * Pins how op values are spelled inside change blocks and how they turn back into op content. Most
 * tests compare literal bytes with write_value or feed them to read_value and read_op_value; later
 * ones pass the decoded value on to rebuild_op_content along with peer, key and position tables.
 * Damaged input has to come back as an error value. The last tests cover shared-prefix position
 * rows and the kind chosen for counter increments, read out of a whole encoded block.
 */
#include "vesk/history/encoding/op_value.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "block_test_util.hpp"
#include "vesk/history/codec/columnar/table.hpp"

namespace vesk {
namespace {

using testutil::is_corruption;

// Encodes with a key table that is thrown away afterwards, so it suits values without maps: a
// map's key indices would have nothing left to refer to.
ByteVec full(const VeskValue& v) {
    ByteVec out;
    KeyTable keys;
    write_value(out, v, keys);
    return out;
}

TEST(BlockValues, FullValueBytes) {
    struct Case {
        VeskValue value;
        ByteVec bytes;
    };
    // Integers are signed LEB128: -1 fits in 0x7F, but 64 needs a second byte because bit 6 of a
    // final byte is the sign. A container stores just its type byte, here 0x02 for Text.
    const Case cases[] = {
        {VeskValue(std::int64_t{-1}), {0x03, 0x7F}},
        {VeskValue(std::int64_t{64}), {0x03, 0xC0, 0x00}},
        {VeskValue(1.0), {0x04, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {VeskValue(), {0x00}},
        {VeskValue(true), {0x01}},
        {VeskValue(false), {0x02}},
        {VeskValue::string("hi"), {0x05, 0x02, 'h', 'i'}},
        {VeskValue::binary({9}), {0x06, 0x01, 0x09}},
        {VeskValue(ContainerID::normal(1, 2, ContainerType::Text)), {0x09, 0x02}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(full(c.value), c.bytes) << debug_string(c.value);
        compact::Reader r(c.bytes);
        // Peer 1 and counter 2 are passed in because the container case does not store them; other
        // arguments would rebuild a different ContainerID.
        auto back = read_value(r, {}, 1, 2);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == c.value) << debug_string(c.value);
        EXPECT_TRUE(r.at_end());
    }
}

TEST(BlockValues, MapsWriteKeysInByteOrder) {
    VeskValueMap a;
    a.emplace("b", VeskValue(std::int64_t{1}));
    a.emplace("a", VeskValue(std::int64_t{2}));
    KeyTable keys;
    ByteVec out;
    write_value(out, VeskValue::map(a), keys);
    ASSERT_EQ(keys.size(), 2u);
    // "b" was inserted first, yet "a" gets index 0. Keys are registered in sorted order as the map
    // is written, so equal maps give equal bytes however they were filled.
    EXPECT_EQ(keys.list()[0].as_str(), "a");
    EXPECT_EQ(out, (ByteVec{0x08, 0x02, 0x00, 0x03, 0x02, 0x01, 0x03, 0x01}));
}

TEST(BlockValues, ValueTypeUsesItsLowSevenBits) {
    EXPECT_EQ(value_kind_from_byte(0x85), value_kind::kStr);
    const ByteVec bytes{0x02, 'o', 'k'};
    compact::Reader r(bytes);
    auto v = read_op_value(value_kind_from_byte(0x85), r, {}, 1, 0);
    ASSERT_TRUE(v.has_value());
    ASSERT_NE(std::get_if<OpValue::Str>(&v->payload), nullptr);
    EXPECT_EQ(std::get<OpValue::Str>(v->payload).text, "ok");
    // The raw bytes kept are the length byte and two letters; the kind byte was passed separately
    // and is not part of them.
    EXPECT_EQ(v->raw.size(), 3u);
}

TEST(BlockValues, ContainersInListsTakeTheElementCounter) {
    // [null, null, container List, [container Map]]
    const ByteVec bytes{0x07, 0x04, 0x00, 0x00, 0x09, 0x01, 0x07, 0x01, 0x09, 0x00};
    compact::Reader r(bytes);
    // The list starts at counter 10, so the container at index 2 becomes 12. The one inside the
    // nested list becomes 13, from outer index 3, although its own index is 0.
    auto v = read_value(r, {}, 5, 10);
    ASSERT_TRUE(v.has_value());
    const auto& items = *v->as_list()->data;
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(*items[2].as_container(), ContainerID::normal(5, 12, ContainerType::List));
    // Deeper down a container keeps the counter of the outer element that holds it.
    EXPECT_EQ(*(*items[3].as_list()->data)[0].as_container(), ContainerID::normal(5, 13, ContainerType::Map));
}

TEST(BlockValues, DoubleRunsRoundTripAndKeepElementCounters) {
    // Samples, then a container after a run: it keeps the counter of its own index.
    VeskValueList items;
    // These values have at most six decimals, so they can be stored as scaled integers. The 0.1 +
    // 0.2 that follows is 0.30000000000000004 and has no such short form, which tests the way out
    // of a run.
    for (int i = 0; i < 200; ++i) items.emplace_back(static_cast<double>((i * 7919) % 1'000'000) / 1'000'000.0);
    items.emplace_back(0.1 + 0.2);
    items.emplace_back(ContainerID::normal(5, 10 + 201, ContainerType::Map));
    items.emplace_back(std::numeric_limits<double>::quiet_NaN());
    const VeskValue list = VeskValue::list(items);
    const ByteVec bytes = full(list);
    // Plain doubles cost nine bytes each, 1,800 for the 200 samples, so the limit of 640 can be
    // met only by packing them.
    EXPECT_LT(bytes.size(), 200u * 3 + 40);
    compact::Reader r(bytes);
    compact::DecodeBudget budget(1000);
    auto v = read_value(r, {}, 5, 10, &budget);
    ASSERT_TRUE(v.has_value()) << v.error().debug();
    EXPECT_TRUE(r.at_end());
    // Elements inside a run are charged like others: 203 items leave 797 of 1,000. Charging a run
    // as one item would let a few bytes expand into many values.
    EXPECT_EQ(budget.remaining(), 1000u - items.size());
    const auto& back = *v->as_list()->data;
    ASSERT_EQ(back.size(), items.size());
    for (std::size_t i = 0; i < 201; ++i) {
        // Bits are compared because == would accept 0.0 for -0.0 and hide a lossy round trip.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*back[i].as_double()), std::bit_cast<std::uint64_t>(*items[i].as_double()))
            << i;
    }
    EXPECT_EQ(*back[201].as_container(), ContainerID::normal(5, 211, ContainerType::Map));
    EXPECT_TRUE(std::isnan(*back[202].as_double()));
    EXPECT_EQ(full(*v), bytes);
}

TEST(BlockValues, DoubleRunBytes) {
    // [0.5, 0.25, 0.75]: tag 10, run of 3 at 10^2, base 25, width 6, offsets 25, 0, 50.
    const ByteVec run{0x07, 0x03, 0x0A, 0x03, 0x02, 0x32, 0x06, 0x19, 0x20, 0x03};
    // The scaled values are 50, 25 and 75. Base 25 is zigzag coded as 50, or 0x32. The six-bit
    // offsets are packed lowest bits first: 25 + (0 << 6) + (50 << 12) = 0x32019, giving the bytes
    // 0x19, 0x20, 0x03.
    EXPECT_EQ(full(VeskValue::list({VeskValue(0.5), VeskValue(0.25), VeskValue(0.75)})), run);
    // Today's spelling (tag 4, big-endian) still reads.
    const ByteVec plain{0x07, 0x02, 0x04, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0, 0x04, 0x3F, 0xD0, 0, 0, 0, 0, 0, 0};
    for (const ByteVec& b : {run, plain}) {
        compact::Reader r(b);
        auto v = read_value(r, {}, 1, 0);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*(*v->as_list()->data)[0].as_double(), 0.5);
        EXPECT_EQ(*(*v->as_list()->data)[1].as_double(), 0.25);
    }
}

TEST(BlockValues, DamagedDoubleRunsAreCorruption) {
    // 10^22 is the largest power of ten a double holds exactly, hence the exponent limit; 0x17 is
    // 23. In the cut-short case three six-bit offsets need 18 bits, so three bytes, and one is
    // present.
    const ByteVec cases[] = {
        {0x0A, 0x01, 0x00, 0x00, 0x01, 0x00},              // a run outside a list
        {0x07, 0x01, 0x0A, 0x02, 0x00, 0x00, 0x01, 0x00},  // longer than its list
        {0x07, 0x01, 0x0A, 0x01, 0x17, 0x00, 0x01, 0x00},  // exponent above 22
        {0x07, 0x01, 0x0A, 0x01, 0x00, 0x00, 0x00},        // width 0
        {0x07, 0x03, 0x0A, 0x03, 0x02, 0x32, 0x06, 0x19},  // packed bits cut short
        {0x08, 0x01, 0x00, 0x0A, 0x01, 0x00, 0x00, 0x01, 0x00},  // a run as a map value
    };
    // The map case needs a valid key 0; with an empty table it would fail on the key and never
    // reach the run.
    const std::vector<InternalString> keys{InternalString("a")};
    for (const ByteVec& c : cases) {
        compact::Reader r(c);
        auto v = read_value(r, keys, 1, 0);
        ASSERT_FALSE(v.has_value());
        EXPECT_TRUE(is_corruption(v.error())) << v.error().debug();
    }
}

TEST(BlockValues, RepeatedMapKeyKeepsTheLaterValue) {
    const std::vector<InternalString> keys{InternalString("a")};
    // Both entries use key index 0, first with 1 and then with 2. The repeat is accepted, and the
    // map ends with one entry holding 2.
    const ByteVec bytes{0x08, 0x02, 0x00, 0x03, 0x01, 0x00, 0x03, 0x02};
    compact::Reader r(bytes);
    auto v = read_value(r, keys, 1, 0);
    ASSERT_TRUE(v.has_value());
    const auto& m = *v->as_map()->data;
    ASSERT_EQ(m.size(), 1u);
    EXPECT_TRUE(m.at("a") == VeskValue(std::int64_t{2}));
}

TEST(BlockValues, MalformedValuesAreCorruption) {
    const std::vector<InternalString> keys{InternalString("a")};
    // With one key in the table, index 1 is the first one out of range. The oversized count
    // decodes to 2 << 28 = 536,870,912, twice the limit.
    const ByteVec cases[] = {
        {},                                  // no tag
        {0x0A},                              // tag above 9
        {0x05, 0x03, 'a'},                   // string past the end
        {0x05, 0x01, 0xFF},                  // not UTF-8
        {0x08, 0x01, 0x01, 0x00},            // key index outside the table
        {0x07, 0x80, 0x80, 0x80, 0x80, 0x02},  // count above 268,435,456
        {0x09, 0x85},                        // container kind with the root bit
        {0x03},                              // integer cut short
    };
    for (const ByteVec& c : cases) {
        compact::Reader r(c);
        auto v = read_value(r, keys, 1, 0);
        ASSERT_FALSE(v.has_value());
        EXPECT_TRUE(is_corruption(v.error())) << v.error().debug();
    }
}

TEST(BlockValues, DeepNestingIsRefusedAndTheBudgetIsCharged) {
    ByteVec deep;
    // Builds 100,000 lists of one element inside each other. Two bytes buy one level, so small
    // input could exhaust the stack unless depth is bounded.
    for (int i = 0; i < 100000; ++i) {
        deep.push_back(0x07);
        deep.push_back(0x01);
    }
    deep.push_back(0x00);
    compact::Reader r(deep);
    auto v = read_value(r, {}, 1, 0);
    ASSERT_FALSE(v.has_value());
    EXPECT_TRUE(is_corruption(v.error()));

    const ByteVec list{0x07, 0x03, 0x00, 0x00, 0x00};
    // Three nulls against a budget of 2: the list is well formed, and the charge alone makes it
    // fail.
    compact::DecodeBudget budget(2);
    compact::Reader r2(list);
    auto w = read_value(r2, {}, 1, 0, &budget);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().debug(), R"(DecodeError("import exceeds its decode budget"))");
}

// Decodes one op value and rebuilds its content as peer 7, counter 20, with no delete-start rows.
// On failure it returns a StyleEnd, which matches neither the StyleStart nor the tree content its
// callers look for, so their null checks catch it.
OpContent rebuild(ContainerType type, std::uint8_t kind, const ByteVec& bytes, std::int32_t prop,
                  const BlockValueTables& tables, DocArena& arena, bool* ok = nullptr) {
    compact::Reader r(bytes);
    auto v = read_op_value(kind, r, tables.keys, 7, 20);
    EXPECT_TRUE(v.has_value());
    std::size_t next = 0;
    auto c = rebuild_op_content(type, std::move(*v), prop, tables, 7, 20, {}, next, arena);
    if (ok != nullptr) *ok = c.has_value();
    if (!c.has_value()) return OpContent(ListOp::StyleEnd{});
    return std::move(*c);
}

TEST(BlockValues, MarkStartGivesAStyleRange) {
    DocArena arena;
    const std::vector<InternalString> keys{InternalString("bold")};
    const BlockValueTables tables{{}, keys, {}};
    // The bytes are the style info 0x84, length 5, key index 0 and the value true. The start comes
    // from prop, so the range is 10 to 10 + 5 = 15.
    OpContent c = rebuild(ContainerType::Text, value_kind::kMarkStart, {0x84, 0x05, 0x00, 0x01}, 10, tables, arena);
    const auto* s = c.as_list()->get_if<ListOp::StyleStart>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->start, 10u);
    EXPECT_EQ(s->end, 15u);
    EXPECT_EQ(s->key, InternalString("bold"));
    EXPECT_TRUE(s->value == VeskValue(true));
    EXPECT_EQ(s->info.to_byte(), 0x84);
}

TEST(BlockValues, TreeDeletionIgnoresItsPositionIndex) {
    DocArena arena;
    // The all-ones peer with counter 0x7FFFFFFF is the parent that marks a deletion. The position
    // table stays empty, so looking up index 99 would fail; a deletion has to skip that lookup.
    const std::vector<PeerID> peers{7, ~PeerID{0}};
    const BlockValueTables tables{peers, {}, {}};
    // target (peer 0, counter 3), position 99 (no such row), parent (peer 1, 0x7FFFFFFF)
    const ByteVec bytes{0x00, 0x03, 0x63, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07};
    OpContent c = rebuild(ContainerType::Tree, value_kind::kRawTreeMove, bytes, 0, tables, arena);
    ASSERT_NE(c.as_tree(), nullptr);
    EXPECT_TRUE(c.as_tree()->op->is_deletion());
    EXPECT_EQ(c.as_tree()->op->target, (TreeID{7, 3}));
}

TEST(BlockValues, KindsTheContainerDoesNotTakeAreCorruption) {
    DocArena arena;
    const std::vector<PeerID> peers{7};
    const std::vector<InternalString> keys{InternalString("k")};
    const BlockValueTables tables{peers, keys, {}};
    struct Case {
        ContainerType type;
        std::uint8_t kind;
        ByteVec bytes;
        std::int32_t prop;
    };
    const Case cases[] = {
        {ContainerType::Map, value_kind::kDeleteSeq, {}, 0},
        {ContainerType::List, value_kind::kF64, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, 0},
        {ContainerType::Map, value_kind::kFullValue, {0x00}, 1},   // key index outside the table
        {ContainerType::List, value_kind::kFullValue, {0x00}, 0},  // an insert that is not a list
        {ContainerType::Text, value_kind::kDeleteSeq, {}, 0},      // no delete-start row left
        {ContainerType::Tree, value_kind::kTreeMove, {0x00, 0x01, 0x00}, 0},
        {ContainerType::Counter, value_kind::kStr, {0x00}, 0},
    };
    for (const Case& c : cases) {
        compact::Reader r(c.bytes);
        auto v = read_op_value(c.kind, r, keys, 7, 0);
        // Reading succeeds in these cases because read_op_value never learns the container type.
        // The mismatch can be found only in the rebuild, which has the type, prop and tables.
        ASSERT_TRUE(v.has_value());
        std::size_t next = 0;
        auto content = rebuild_op_content(c.type, std::move(*v), c.prop, tables, 7, 0, {}, next, arena);
        ASSERT_FALSE(content.has_value()) << to_string(c.type) << " " << int(c.kind);
        EXPECT_TRUE(is_corruption(content.error()));
    }
}

TEST(BlockValues, PositionRowsRebuildWithTheirPrefixes) {
    // A row gives how many bytes to keep from the previous rebuilt position, then its own tail:
    // "ab", then "a" + "c", then "ac" + "d".
    const std::vector<PositionRow> rows{{0, {0x61, 0x62}}, {1, {0x63}}, {2, {0x64}}};
    auto p = rebuild_positions(rows);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, (std::vector<ByteVec>{{0x61, 0x62}, {0x61, 0x63}, {0x61, 0x63, 0x64}}));

    // The first row has nothing before it, so its prefix length of 7 is ignored. In a later row, a
    // length beyond the previous position, 9 against 2 bytes, is corruption.
    const std::vector<PositionRow> first_prefixed{{7, {0x70}}};
    EXPECT_EQ(*rebuild_positions(first_prefixed), (std::vector<ByteVec>{{0x70}}));

    const std::vector<PositionRow> too_long{{0, {0x61, 0x62}}, {9, {0x63}}};
    auto bad = rebuild_positions(too_long);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(is_corruption(bad.error()));

    // The table writer keeps the shared prefixes and reads back the same rows.
    const std::vector<ByteVec> sorted{{0x61, 0x62}, {0x61, 0x63}, {0x61, 0x63, 0x64}};
    auto decoded = decode_position_table(encode_position_table(sorted));
    ASSERT_TRUE(decoded.has_value());
    // Decoding the table yields prefix rows, not whole positions; rebuild_positions is still
    // needed to get those.
    EXPECT_EQ(*decoded, rows);
}

// The value kind a counter increment is written under.
std::uint8_t counter_kind(double x) {
    testutil::Doc doc;
    std::vector<CrdtOp> ops;
    ops.emplace_back(0, doc.counter(), OpContent(CounterAdd{x}));
    CrdtChange c = testutil::make_change(ID{testutil::kPeer, 0}, 0, {}, 0, std::move(ops));
    ByteVec bytes = encode_change_block(std::span<const CrdtChange>(&c, 1), *doc.arena);
    auto rec = read_encoded_block(bytes);
    EXPECT_TRUE(rec.has_value());
    // The column types must follow the order in which the block stores its op columns, or the
    // record is misread. The value kind is the third, hence get<2>.
    auto rows = columnar::decode_table_record<columnar::DeltaRleColumn<std::uint32_t>,
                                              columnar::DeltaRleColumn<std::int32_t>, columnar::RleColumn<std::uint8_t>,
                                              columnar::RleColumn<std::uint32_t>>(rec->ops);
    EXPECT_TRUE(rows.has_value() && rows->size() == 1);
    return std::get<2>(rows->front());
}

TEST(BlockValues, CounterIncrementsAreIntegersWhenWholeAndSmall) {
    struct Case {
        double x;
        std::uint8_t kind;
    };
    // 134,217,727 is 2^27 - 1 and still an integer, while 200,000,000 is whole but too large. NaN
    // and infinity have no integer form, so they must be kept from any integer conversion.
    const Case cases[] = {
        {3.0, value_kind::kI64},
        {-5.0, value_kind::kI64},
        {134217727.0, value_kind::kI64},
        {3.5, value_kind::kF64},
        {200000000.0, value_kind::kF64},
        {std::nan(""), value_kind::kF64},
        {std::numeric_limits<double>::infinity(), value_kind::kF64},
    };
    for (const Case& c : cases) EXPECT_EQ(counter_kind(c.x), c.kind) << c.x;
}

}  // namespace
}  // namespace vesk
