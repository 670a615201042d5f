/*
 * Checks two container states through their public calls: a counter that adds local ops and diffs
 * into one double, and a state that holds a container of unknown kind. The counter goes from edits
 * to its value, then to stored bytes and back. The unknown state takes the payload of a hand-built
 * record, refuses edits, and must give the same bytes when the record is written again.
 */
#include <gtest/gtest.h>

#include "state_test_util.hpp"
#include "vesk/containers/map/counter_state.hpp"
#include "vesk/containers/map/unknown_state.hpp"
#include "vesk/containers/record/record_payload.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

using testing::hex;

TEST(CounterState, IncrementsAndValueBytes) {
    const ContainerIdx idx = ContainerIdx::from_index_and_type(0, ContainerType::Counter);
    CounterState c(idx);
    EXPECT_EQ(c.value(), 0.0);
    c.apply_local_op(RawOpContent(OpContent(CounterAdd{1.5})));
    // Both paths add to one sum: 0 + 1.5 from the op, then -0.5 from the diff. The results are
    // exact in binary, so plain equality is enough.
    c.apply_diff(-0.5);
    EXPECT_EQ(c.value(), 1.0);
    EXPECT_EQ(c.to_diff(), 1.0);
    EXPECT_EQ(debug_string(c.get_value()), "Double(1.0)");
    EXPECT_FALSE(c.is_state_empty());
    EXPECT_FALSE(c.contains_child(ContainerID::normal(1, 1, ContainerType::Map)));

    CounterState onehalf(idx, 1.5);
    ByteVec out;
    onehalf.encode(out);
    // 1.5 is the IEEE 754 double 3FF8000000000000, stored low byte first.
    EXPECT_EQ(hex(out), "00 00 00 00 00 00 F8 3F");
    auto back = CounterState::decode(idx, out);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->value(), 1.5);

    // The value takes eight bytes, so a span of seven must be an error and not a partly read
    // number.
    auto short_part = CounterState::decode(idx, ByteSpan(out).first(7));
    ASSERT_FALSE(short_part.has_value());
    EXPECT_EQ(short_part.error().display(), "Decode error: (Decode counter value failed)");

    // An op of another container kind throws before the sum is touched, so the value is still 1.0
    // afterwards.
    EXPECT_THROW(c.apply_local_op(RawOpContent(RawListInsert{})), FatalError);
    EXPECT_EQ(c.value(), 1.0);
}

TEST(UnknownState, CarriedUnchangedThroughARecord) {
    ByteVec record;
    record::write_header(record, ContainerType::unknown(9), 2, ContainerID::root("project", ContainerType::Map));
    const std::size_t header_len = record.size();
    // The cast keeps the low eight bits: i = 7 gives 290, stored as 34.
    for (int i = 0; i < 37; ++i) record.push_back(static_cast<std::uint8_t>(i * 41 + 3));

    auto header = record::read_header(record);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->kind, ContainerType::unknown(9));
    EXPECT_EQ(header->payload_offset, header_len);
    // An unknown kind has no readable value, so the result is null even though 37 payload bytes
    // follow the header.
    auto value = record::read_value_part(header->kind, ByteSpan(record).subspan(header->payload_offset));
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(value->value->is_null());

    const ContainerIdx idx = ContainerIdx::from_index_and_type(3, ContainerType::unknown(9));
    UnknownState st = UnknownState::decode(idx, ByteSpan(record).subspan(header->payload_offset));
    EXPECT_TRUE(st.get_value().is_null());
    EXPECT_FALSE(st.is_state_empty());
    EXPECT_FALSE(st.contains_child(ContainerID::normal(1, 1, ContainerType::Map)));
    auto edit = st.apply_local_op();
    ASSERT_FALSE(edit.has_value());
    EXPECT_EQ(edit.error().display(), "Unknown Error (cannot edit a container of unknown kind)");
    st.apply_diff();

    ByteVec again;
    record::write_header(again, header->kind, header->depth, header->parent);
    record::write_unknown_payload(again, st);
    EXPECT_EQ(again, record);

    // A new unknown container writes nothing after its header.
    ByteVec fresh;
    UnknownState(idx).encode(fresh);
    EXPECT_TRUE(fresh.empty());
}

}  // namespace
}  // namespace vesk
