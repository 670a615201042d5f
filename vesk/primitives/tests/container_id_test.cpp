/*
 * Pins the numbers, byte layout, text and debug forms of container types and container ids, and
 * the bit layout of the packed container index. The known vectors run in both directions, so a
 * change to the encoder or the decoder alone fails. Further tests give the decoder unknown kinds,
 * long names, surplus bytes and malformed input, which must come back as an error value and not as
 * an exception. The index test works on raw integers to fix which bits hold the type and which
 * hold the index.
 */
#include "vesk/primitives/container_id.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

// Takes ints so that rows can mix numbers and characters without casts; each is cut to its low
// eight bits.
ByteVec bytes_of(std::initializer_list<int> v) {
    ByteVec out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// A type has two separate numberings, code and index, which must not be swapped: Text is code 2
// but index 0.
struct TypeRow {
    ContainerType type;
    std::uint8_t code;
    std::uint8_t index;
    const char* text;
};

TEST(ContainerType, BothNumberingsAndTextsArePinned) {
    // The numberings differ for the first five rows and agree from Counter on. Unknown kinds carry
    // their own number through both.
    const std::vector<TypeRow> rows{
        {ContainerType::Map, 0, 1, "Map"},
        {ContainerType::List, 1, 2, "List"},
        {ContainerType::Text, 2, 0, "Text"},
        {ContainerType::Tree, 3, 4, "Tree"},
        {ContainerType::MovableList, 4, 3, "MovableList"},
        {ContainerType::Counter, 5, 5, "Counter"},
        {ContainerType::unknown(6), 6, 6, "Unknown(6)"},
        {ContainerType::unknown(127), 127, 127, "Unknown(127)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(r.type.to_code(), r.code);
        EXPECT_EQ(ContainerType::from_code(r.code), r.type);
        EXPECT_EQ(r.type.to_index(), r.index);
        EXPECT_EQ(ContainerType::from_index(r.index), r.type);
        EXPECT_EQ(to_string(r.type), r.text);
        EXPECT_EQ(debug_string(r.type), r.text);
    }
    EXPECT_NE(ContainerType::unknown(6), ContainerType::unknown(7));
    // Unknown 0 shares its number with Map but must stay a distinct value, so equality cannot rest
    // on the number alone.
    EXPECT_NE(ContainerType::unknown(0), ContainerType::Map);
}

TEST(ContainerIdBytes, KnownVectors) {
    struct Row {
        ContainerID id;
        ByteVec bytes;
        const char* text;
        const char* debug;
    };
    // A normal id is 13 bytes: type code, eight bytes of peer, four bytes of counter, both
    // little-endian, so counter -1 becomes four 0xFF bytes. A root id sets the top bit of the type
    // byte, then stores the name's length and bytes: Map with "project" gives 0x80, 0x07 and seven
    // letters. The text form puts the counter before the peer, the reverse of the factory's
    // arguments.
    const std::vector<Row> rows{
        {ContainerID::normal(12, 7, ContainerType::List), bytes_of({0x01, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0x07, 0, 0, 0}),
         "cid:7@12:List", "Normal(List 7@12)"},
        {ContainerID::root("project", ContainerType::Map),
         bytes_of({0x80, 0x07, 0x70, 0x72, 0x6F, 0x6A, 0x65, 0x63, 0x74}), "cid:root-project:Map",
         "Root(\"project\" Map)"},
        {ContainerID::root("t", ContainerType::Text), bytes_of({0x82, 0x01, 't'}), "cid:root-t:Text",
         "Root(\"t\" Text)"},
        {ContainerID::normal(1, -1, ContainerType::Counter),
         bytes_of({0x05, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), "cid:-1@1:Counter",
         "Normal(Counter -1@1)"},
        {ContainerID::root("", ContainerType::unknown(6)), bytes_of({0x86, 0x00}), "cid:root-:Unknown(6)",
         "Root(\"\" Unknown(6))"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(container_id_to_bytes(r.id), r.bytes);
        auto back = container_id_from_bytes(r.bytes);
        // ASSERT leaves the whole test, so the value is not read after a failed decode; the
        // decoder's error is printed instead.
        ASSERT_TRUE(back.has_value()) << back.error().debug();
        EXPECT_EQ(*back, r.id);
        EXPECT_EQ(to_string(r.id), r.text);
        EXPECT_EQ(debug_string(r.id), r.debug);
        EXPECT_EQ(fmt::format("{}", r.id), r.text);
    }
}

TEST(ContainerIdBytes, UnknownRootKindSurvivesARoundTrip) {
    // 0x86 is the root bit 0x80 plus kind 6. An id of an unfamiliar kind must be written back with
    // the same first byte, or its kind would be lost.
    auto id = container_id_from_bytes(bytes_of({0x86, 0x01, 'x'}));
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(id->is_root());
    EXPECT_EQ(id->get_type(), ContainerType::unknown(6));
    EXPECT_EQ(container_id_to_bytes(*id)[0], 0x86);
    EXPECT_EQ(to_string(id->get_type()), "Unknown(6)");
}

TEST(ContainerIdBytes, LongRootNamesAreInternedAndLengthIsLeb128) {
    std::string name(200, 'n');
    auto bytes = container_id_to_bytes(ContainerID::root(name, ContainerType::Map));
    // One type byte, two length bytes and 200 name bytes. In LEB128 the low seven bits of 200 are
    // 0x48, which becomes 0xC8 with the continuation bit; the remaining 1 is the second byte.
    ASSERT_EQ(bytes.size(), 203u);
    EXPECT_EQ(bytes[1], 0xC8);
    EXPECT_EQ(bytes[2], 0x01);
    auto back = container_id_from_bytes(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_FALSE(back->name().is_inline());
    EXPECT_EQ(back->name().as_str(), name);
    auto short_name = container_id_from_bytes(bytes_of({0x80, 0x03, 'a', 'b', 'c'}));
    EXPECT_TRUE(short_name->name().is_inline());
}

TEST(ContainerIdBytes, TrailingBytesAreIgnored) {
    // The first 13 bytes form the whole id; 0xAA and 0xBB are left over. For the root id below,
    // the length of 1 ends the name before 'z'.
    auto normal = container_id_from_bytes(bytes_of({0x00, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB}));
    ASSERT_TRUE(normal.has_value());
    EXPECT_EQ(*normal, ContainerID::normal(1, 2, ContainerType::Map));
    auto root = container_id_from_bytes(bytes_of({0x80, 0x01, 'a', 'z'}));
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(*root, ContainerID::root("a", ContainerType::Map));
}

TEST(ContainerIdBytes, MalformedInputIsADecodeError) {
    // The rows are, in order: no input, a normal id one byte short, a root without a length, a
    // length too long for 64 bits, a name shorter than its length, a name that is not UTF-8, and a
    // length cut off after a continuation byte. All give the same message.
    const std::vector<ByteVec> bad{
        {},
        bytes_of({0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),  // a normal id of 12 bytes
        bytes_of({0x80}),
        bytes_of({0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
        bytes_of({0x80, 0x05, 0x61}),
        bytes_of({0x80, 0x01, 0xFF}),
        bytes_of({0x80, 0x80}),  // the length never ends
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        auto r = container_id_from_bytes(bad[i]);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().debug(), "DecodeError(\"Invalid container id bytes\")");
    }
}

TEST(ContainerId, EqualityHashingAndListDebugForm) {
    auto a = ContainerID::root("abcdefghij", ContainerType::Map);
    auto b = ContainerID::root(std::string("abcdefghij"), ContainerType::Map);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, ContainerID::root("abcdefghij", ContainerType::List));
    EXPECT_NE(ContainerID::normal(1, 2, ContainerType::Map), ContainerID::normal(1, 3, ContainerType::Map));
    EXPECT_NE(ContainerID::normal(1, 2, ContainerType::unknown(7)), ContainerID::normal(1, 2, ContainerType::unknown(8)));
    // The two equal root ids must also hash alike to collapse into one entry, which leaves two in
    // the set.
    std::unordered_set<ContainerID> set{a, b, ContainerID::normal(1, 2, ContainerType::Map)};
    EXPECT_EQ(set.size(), 2u);
    std::vector<ContainerID> list{ContainerID::normal(1, 0, ContainerType::Map),
                                  ContainerID::normal(1, 3, ContainerType::Map)};
    EXPECT_EQ(debug_string(list), "[Normal(Map 0@1), Normal(Map 3@1)]");
    EXPECT_EQ(debug_string(std::vector<ContainerID>{}), "[]");
    EXPECT_EQ(debug_string(ContainerID::root("a\"b", ContainerType::Map)), "Root(\"a\\\"b\" Map)");
}

TEST(ContainerIdx, BitLayout) {
    // The low 27 bits hold the index, the next four the type code, and bit 31 marks an unknown
    // kind.
    auto text5 = ContainerIdx::from_raw((2u << 27) | 5u);
    EXPECT_EQ(text5.get_type(), ContainerType::Text);
    EXPECT_EQ(text5.to_index(), 5u);
    EXPECT_EQ(debug_string(text5), "ContainerIdx(Text 5)");
    // 17 is 16 + 1: the marker bit plus kind 1, so this is unknown 1 and not List. 9 has no
    // marker, but no known type has that code, so it reads as unknown too.
    EXPECT_EQ(ContainerIdx::from_raw(17u << 27).get_type(), ContainerType::unknown(1));
    EXPECT_EQ(ContainerIdx::from_raw(9u << 27).get_type(), ContainerType::unknown(9));

    auto t = ContainerIdx::from_index_and_type(7, ContainerType::Text);
    EXPECT_EQ(t.raw() >> 27, 2u);
    EXPECT_EQ(t.to_index(), 7u);
    auto u = ContainerIdx::from_index_and_type(7, ContainerType::unknown(6));
    EXPECT_EQ(u.raw() >> 31, 1u);
    EXPECT_EQ((u.raw() >> 27) & 0xFu, 6u);
    EXPECT_EQ(u.get_type(), ContainerType::unknown(6));
    EXPECT_EQ(ContainerIdx::from_index_and_type(ContainerIdx::kMaxIndex, ContainerType::Counter).to_index(),
              ContainerIdx::kMaxIndex);
    // This index needs a 28th bit, which would spill into the type field.
    EXPECT_THROW(ContainerIdx::from_index_and_type(1u << 27, ContainerType::Map), FatalError);

    for (auto type : {ContainerType::Map, ContainerType::List, ContainerType::Text, ContainerType::Tree,
                      ContainerType::MovableList, ContainerType::Counter}) {
        auto idx = ContainerIdx::from_index_and_type(12345, type);
        EXPECT_EQ(idx.get_type(), type);
        // Comparing all five top bits also proves that the marker bit stays clear for known types.
        EXPECT_EQ(idx.raw() >> 27, type.to_code());
    }
}

}  // namespace
}  // namespace vesk
