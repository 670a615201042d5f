/*
 * Pins the byte layout of container records and the errors their readers give. A record is a
 * header (kind byte, depth, optional parent id) followed by a payload that, for most kinds, starts
 * with the container's value. The reading path is read_header, then read_value_part on the bytes
 * from payload_offset, then, when the state is needed, the state reader on the bytes from
 * state_offset. Expected bytes are written out literally, so a change to the writer and the reader
 * together still fails here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state_test_util.hpp"
#include "vesk/containers/record/record_payload.hpp"
#include "vesk/history/codec/compact.hpp"

namespace vesk {
namespace {

using testing::hex;
using testing::unhex;

TEST(RecordNumbering, StateKindCodes) {
    using record::StateKind;
    // The codes are checked in both directions, so they can't be renumbered without failing here.
    // 7 is the first code past the table and must give no kind.
    const std::vector<std::pair<StateKind, int>> table = {
        {StateKind::List, 0},     {StateKind::MovableList, 1}, {StateKind::Map, 2},     {StateKind::Richtext, 3},
        {StateKind::Tree, 4},     {StateKind::Counter, 5},     {StateKind::Unknown, 6},
    };
    for (const auto& [kind, code] : table) {
        EXPECT_EQ(record::to_code(kind), code);
        EXPECT_EQ(record::state_kind_from_code(static_cast<std::uint8_t>(code)), kind);
    }
    EXPECT_FALSE(record::state_kind_from_code(7).has_value());
    EXPECT_EQ(record::state_kind_of(ContainerType::Text), StateKind::Richtext);
    EXPECT_EQ(record::state_kind_of(ContainerType::MovableList), StateKind::MovableList);
    // The number inside an unknown container type is dropped: every such type shares the one
    // Unknown state kind, while the header's kind byte below keeps the 9.
    EXPECT_EQ(record::state_kind_of(ContainerType::unknown(9)), StateKind::Unknown);
}

TEST(RecordHeader, KindBytesAndParentTypeBytes) {
    // Kind byte and parent type byte use different numberings.
    const std::vector<std::pair<ContainerType, std::uint8_t>> kinds = {
        {ContainerType::Map, 0},         {ContainerType::List, 1},    {ContainerType::Text, 2},
        {ContainerType::Tree, 3},        {ContainerType::MovableList, 4}, {ContainerType::Counter, 5},
        {ContainerType::unknown(9), 9},
    };
    // The kind is the very first byte of the header, and an unknown type writes its own number, so
    // 9 comes back as unknown(9).
    for (const auto& [type, code] : kinds) {
        ByteVec out;
        record::write_header(out, type, 1, std::nullopt);
        EXPECT_EQ(out[0], code) << to_string(type);
        auto back = record::read_header(out);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->kind, type);
    }

    ByteVec root_list;
    record::write_header(root_list, ContainerType::List, 1, std::nullopt);
    // Kind 01 for List, depth 01, then parent flag 00, after which no parent bytes follow.
    EXPECT_EQ(hex(root_list), "01 01 00");

    ByteVec text;
    record::write_header(text, ContainerType::Text, 2, ContainerID::normal(7, 3, ContainerType::Map));
    // In order: kind 02 Text, depth 2, parent flag 1, variant 1 for a normal id, peer 7, counter 3
    // in zigzag form as 06, and parent type 01 for Map. Map as a kind byte would be 00. That makes
    // seven bytes, hence the payload offset of 7.
    EXPECT_EQ(hex(text), "02 02 01 01 07 06 01");
    auto h = record::read_header(text);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->depth, 2u);
    EXPECT_EQ(h->parent, ContainerID::normal(7, 3, ContainerType::Map));
    EXPECT_EQ(h->payload_offset, 7u);

    ByteVec map_under_text;
    record::write_header(map_under_text, ContainerType::Map, 3, ContainerID::normal(1, 0, ContainerType::Text));
    // Both ends are zero for different reasons: the first byte is Map as a kind, the last is Text
    // as a parent type.
    EXPECT_EQ(map_under_text.front(), 0x00);
    EXPECT_EQ(map_under_text.back(), 0x00);

    ByteVec under_root;
    record::write_header(under_root, ContainerType::Counter, 2, ContainerID::root("timeline", ContainerType::List));
    auto r = record::read_header(under_root);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->parent, ContainerID::root("timeline", ContainerType::List));
}

TEST(RecordHeader, MalformedHeadersAreRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        bool corruption;  // else the header text
    };
    // The first eight cases break the framing: a varint too long for 64 bits, missing bytes, a
    // flag or variant other than 0 or 1, or a name that claims 5 bytes and has 2. The last two are
    // framed properly but hold a type byte with its high bit set, and that alone gives the
    // corruption error.
    const std::vector<Case> cases = {
        {"empty", "", false},
        {"overflowing depth", "01 FF FF FF FF FF FF FF FF FF FF 7F", false},
        {"truncated depth", "01 80", false},
        {"missing parent flag", "01 01", false},
        {"parent flag 2", "01 01 02", false},
        {"parent variant 2", "01 02 01 02 07 06 01", false},
        {"truncated parent id", "01 02 01 01 07 06", false},
        {"truncated root name", "01 02 01 00 05 61 62", false},
        {"parent type byte 0x85", "01 02 01 01 07 06 85", true},
        {"kind byte 0x85", "85 01 00", true},
    };
    for (const Case& c : cases) {
        auto h = record::read_header(unhex(c.bytes));
        ASSERT_FALSE(h.has_value()) << c.name;
        if (c.corruption) {
            EXPECT_EQ(h.error().kind(), VeskError::Kind::DecodeDataCorruptionError) << c.name;
        } else {
            EXPECT_EQ(h.error().display(), "Decode error: (Decode container record header failed)") << c.name;
        }
    }
}

TEST(RecordValuePart, EachKindGivesItsValueAndStateOffset) {
    struct Case {
        ContainerType kind;
        std::string payload;
        std::string value;  // Debug form, empty: none
        std::size_t state_offset;
    };
    // The state offset is the number of bytes the value took. In the List case 02 is the count, 03
    // 02 reads as 1 and 04 01 61 as "a", six bytes in all; AA BB is left for the state reader and
    // never examined. A counter takes eight bytes as a little-endian double. A tree gives no value
    // and an unknown kind gives Null, both without consuming anything.
    const std::vector<Case> cases = {
        {ContainerType::List, "02 03 02 04 01 61 AA BB", "List([I64(1), String(\"a\")])", 6},
        {ContainerType::MovableList, "01 00 CC", "List([Null])", 2},
        {ContainerType::Map, "01 01 6B 01 01 00 00", "Map({\"k\": Bool(true)})", 5},
        {ContainerType::Text, "03 61 62 63 09", "String(\"abc\")", 4},
        {ContainerType::Counter, "00 00 00 00 00 00 F8 3F", "Double(1.5)", 8},
        {ContainerType::Tree, "04 01 02 03", "", 0},
        {ContainerType::unknown(9), "DE AD", "Null", 0},
    };
    for (const Case& c : cases) {
        ByteVec record;
        record::write_header(record, c.kind, 1, std::nullopt);
        ByteVec payload = unhex(c.payload);
        record.insert(record.end(), payload.begin(), payload.end());
        auto h = record::read_header(record);
        ASSERT_TRUE(h.has_value());
        auto v = record::read_value_part(h->kind, ByteSpan(record).subspan(h->payload_offset));
        ASSERT_TRUE(v.has_value()) << to_string(c.kind) << ": " << v.error().display();
        EXPECT_EQ(v->state_offset, c.state_offset) << to_string(c.kind);
        if (c.value.empty()) {
            EXPECT_FALSE(v->value.has_value());
        } else {
            ASSERT_TRUE(v->value.has_value());
            EXPECT_EQ(debug_string(*v->value), c.value) << to_string(c.kind);
        }
    }
    const std::vector<std::pair<ContainerType, std::string>> bad = {
        {ContainerType::List, "Decode error: (Decode list value failed)"},
        {ContainerType::MovableList, "Decode error: (Decode list value failed)"},
        {ContainerType::Map, "Decode error: (Decode map value failed)"},
        {ContainerType::Text, "Decode error: (Decode text value failed)"},
        {ContainerType::Counter, "Decode error: (Decode counter value failed)"},
    };
    // Too short for every kind in the table: a count or length of 5 with two bytes behind it, or
    // three of the eight bytes of a counter.
    const ByteVec cut = unhex("05 00 00");
    for (const auto& [kind, text] : bad) {
        auto v = record::read_value_part(kind, cut);
        ASSERT_FALSE(v.has_value()) << to_string(kind);
        EXPECT_EQ(v.error().display(), text);
    }
}

TEST(RecordValuePart, ValueOfAWrittenRecordNeedsNoState) {
    // A whole list record: header, then the list payload; the value part alone serves it.
    ListState st(ContainerIdx::from_index_and_type(0, ContainerType::List));
    st.insert(0, VeskValue::string("clip"), IdFull{3, 1, 1});
    ByteVec record;
    record::write_header(record, ContainerType::List, 2, ContainerID::root("project", ContainerType::Map));
    record::write_list_payload(record, st);
    auto h = record::read_header(record);
    ASSERT_TRUE(h.has_value());
    ByteSpan payload = ByteSpan(record).subspan(h->payload_offset);
    auto v = record::read_value_part(h->kind, payload);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(debug_string(*v->value), "List([String(\"clip\")])");
    // The state part doesn't repeat the values, so the decoded value goes in together with the
    // remaining bytes. The element id checked next can only have come from that second part.
    auto back = ListState::from_snapshot(st.idx(), *v->value, payload.subspan(v->state_offset));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->element_at(0)->id, (IdFull{3, 1, 1}));
}

}  // namespace
}  // namespace vesk
