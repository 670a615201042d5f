/*
 * Takes list payloads, map payloads and record headers through a read, a write and a second read.
 * The payload entries read the value part first, since its `state_offset` says where the state
 * part begins, and then write a second time to compare bytes. A refusal of the input passes if its
 * error kind is an expected one, while a refusal of bytes the state wrote itself is a failure.
 */
#include "entries/states/states_entries.hpp"

#include "vesk/containers/record/record_payload.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk::fuzz {

namespace {

const ContainerIdx kIdx = ContainerIdx::from_index_and_type(1, ContainerType::List);
const ContainerIdx kMapIdx = ContainerIdx::from_index_and_type(2, ContainerType::Map);

void check_refusal(const VeskError& e) {
    VESK_CHECK(e.kind() == VeskError::Kind::DecodeError || e.kind() == VeskError::Kind::DecodeDataCorruptionError ||
                   e.kind() == VeskError::Kind::Unknown,
               "a payload reader refused with an unexpected error kind");
}

// Equal lengths are settled first, so every index in the loop exists in both lists and the
// optionals can be read without a test.
bool same_list(const ListState& a, const ListState& b) {
    if (a.len() != b.len()) return false;
    for (std::uint64_t i = 0; i < a.len(); ++i) {
        const std::optional<ListElement> x = a.element_at(i);
        const std::optional<ListElement> y = b.element_at(i);
        if (!(x->id == y->id) || !(x->value == y->value)) {
            // NaN never equals itself: compare the written forms instead.
            ByteVec bx, by;
            compact::write_value(bx, x->value);
            compact::write_value(by, y->value);
            // The branch is entered for a differing id as well as a differing value, so the id is
            // tested again. Two NaN elements with one id fail the first comparison but pass here
            // when their written bytes match.
            if (!(x->id == y->id) || bx != by) return false;
        }
    }
    return true;
}

}  // namespace

// Errors from the value part and from the state part go through the same check. `state_offset`
// counts from the start of the payload, so the second read must cut `once` at its own offset, not
// at the one found in the input.
void list_payload_entry(const std::uint8_t* data, std::size_t size) {
    ByteSpan payload(data, size);
    auto value = record::read_value_part(ContainerType::List, payload);
    if (!value.has_value()) return check_refusal(value.error());
    auto state = ListState::from_snapshot(kIdx, *value->value, payload.subspan(value->state_offset));
    if (!state.has_value()) return check_refusal(state.error());
    ByteVec once;
    state->write_snapshot(once);
    auto again_value = record::read_value_part(ContainerType::List, once);
    VESK_CHECK(again_value.has_value(), "a written list value does not read back");
    auto again = ListState::from_snapshot(kIdx, *again_value->value, ByteSpan(once).subspan(again_value->state_offset));
    VESK_CHECK(again.has_value(), "a written list payload does not read back");
    VESK_CHECK(same_list(*state, *again), "a list payload changed in a round trip");
    ByteVec twice;
    again->write_snapshot(twice);
    VESK_CHECK(once == twice, "list payload bytes are not stable");
}

// Only the number of entries is compared directly. A change in what the entries hold has to show
// up as a difference between the two written forms.
void map_payload_entry(const std::uint8_t* data, std::size_t size) {
    ByteSpan payload(data, size);
    auto value = record::read_value_part(ContainerType::Map, payload);
    if (!value.has_value()) return check_refusal(value.error());
    auto state = MapState::decode(kMapIdx, *value->value, payload.subspan(value->state_offset));
    if (!state.has_value()) return check_refusal(state.error());
    ByteVec once;
    state->encode(once);
    auto again_value = record::read_value_part(ContainerType::Map, once);
    VESK_CHECK(again_value.has_value(), "a written map value does not read back");
    auto again = MapState::decode(kMapIdx, *again_value->value, ByteSpan(once).subspan(again_value->state_offset));
    VESK_CHECK(again.has_value(), "a written map payload does not read back");
    VESK_CHECK(again->entries().size() == state->entries().size(), "a map payload lost keys in a round trip");
    ByteVec twice;
    again->encode(twice);
    VESK_CHECK(once == twice, "map payload bytes are not stable");
}

// The header is checked alone first, then the value part behind it is read using the container
// kind that the header names.
void record_header_entry(const std::uint8_t* data, std::size_t size) {
    ByteSpan record(data, size);
    auto header = record::read_header(record);
    if (!header.has_value()) return check_refusal(header.error());
    // The `subspan` and the unsigned subtraction further down both rely on this bound.
    VESK_CHECK(header->payload_offset <= size, "a record header reaches past its record");
    ByteVec once;
    record::write_header(once, header->kind, header->depth, header->parent);
    // `once` holds nothing but the header, so the offset read back must be its full length.
    auto again = record::read_header(once);
    VESK_CHECK(again.has_value() && again->kind == header->kind && again->depth == header->depth &&
                   again->parent == header->parent && again->payload_offset == once.size(),
               "a record header changed in a round trip");
    // The value part of whatever follows must be read or refused, never more.
    auto value = record::read_value_part(header->kind, record.subspan(header->payload_offset));
    if (!value.has_value()) return check_refusal(value.error());
    // `state_offset` counts from the end of the header, not from the start of the record: with a
    // 50-byte record and a 12-byte header it may be at most 38.
    VESK_CHECK(value->state_offset <= size - header->payload_offset, "a value part reaches past its record");
}

}  // namespace vesk::fuzz
