/*
 * Writes and reads the prefix of a container record: one kind byte, the depth, a parent flag byte
 * and, when the flag is 1, the parent's container id. read_header also reports where the payload
 * begins, and read_value_part takes the payload with the decoded kind and returns the value
 * together with a byte count. The remaining functions map state and container kinds to each other
 * and to one-byte codes.
 */
#include "vesk/containers/record/record_payload.hpp"

#include "vesk/history/codec/compact.hpp"

namespace vesk::record {

namespace {

VeskError header_failed() { return VeskError::decode_error("Decode container record header failed"); }

}  // namespace

// Must stay the exact inverse of state_kind_from_code: Richtext gives 3 here and 3 gives Richtext
// there.
std::uint8_t to_code(StateKind k) noexcept {
    switch (k) {
        case StateKind::List: return 0;
        case StateKind::MovableList: return 1;
        case StateKind::Map: return 2;
        case StateKind::Richtext: return 3;
        case StateKind::Tree: return 4;
        case StateKind::Counter: return 5;
        case StateKind::Unknown: return 6;
    }
    // Reached only by a value outside the enumerators, which then gets the code of Unknown.
    return 6;
}

// A code above 6 yields nullopt and not Unknown, so a caller can tell a bad byte from a stored
// Unknown.
std::optional<StateKind> state_kind_from_code(std::uint8_t code) noexcept {
    switch (code) {
        case 0: return StateKind::List;
        case 1: return StateKind::MovableList;
        case 2: return StateKind::Map;
        case 3: return StateKind::Richtext;
        case 4: return StateKind::Tree;
        case 5: return StateKind::Counter;
        case 6: return StateKind::Unknown;
        default: return std::nullopt;
    }
}

StateKind state_kind_of(ContainerType type) noexcept {
    switch (type.kind()) {
        case ContainerKind::List: return StateKind::List;
        case ContainerKind::MovableList: return StateKind::MovableList;
        case ContainerKind::Map: return StateKind::Map;
        case ContainerKind::Text: return StateKind::Richtext;
        case ContainerKind::Tree: return StateKind::Tree;
        case ContainerKind::Counter: return StateKind::Counter;
        case ContainerKind::Unknown: return StateKind::Unknown;
    }
    return StateKind::Unknown;
}

// read_header takes the fields in this same order, so the two must change together.
void write_header(ByteVec& out, ContainerType kind, std::uint64_t depth, const std::optional<ContainerID>& parent) {
    out.push_back(kind.to_code());
    compact::write_u64(out, depth);
    if (!parent.has_value()) {
        out.push_back(0);
        return;
    }
    out.push_back(1);
    compact::write_container_id(out, *parent);
}

Result<RecordHeader> read_header(ByteSpan record) {
    if (record.empty()) return ve_core::unexpected(header_failed());
    // Bit 7 of a kind marks roots in container-id bytes: no kind can have it.
    if (record[0] >= 0x80) return ve_core::unexpected(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
    RecordHeader h;
    h.kind = ContainerType::from_code(record[0]);
    // The reader starts after the kind byte.
    compact::Reader r(record.subspan(1));
    auto depth = r.u64();
    if (!depth.has_value()) return ve_core::unexpected(header_failed());
    h.depth = *depth;
    auto flag = r.u8();
    // Only 0 and 1 are valid flags; a larger byte is an error, not a sign that a parent follows.
    if (!flag.has_value() || *flag > 1) return ve_core::unexpected(header_failed());
    if (*flag == 1) {
        auto parent = compact::read_container_id(r);
        if (!parent.has_value()) {
            // A corruption error from the parent id reaches the caller unchanged; other failures
            // there become the general header error.
            if (parent.error().kind() == VeskError::Kind::DecodeDataCorruptionError) {
                return ve_core::unexpected(parent.error());
            }
            return ve_core::unexpected(header_failed());
        }
        h.parent = std::move(*parent);
    }
    // Counted from the start of the record, kind byte included: 40 bytes with 30 unread give
    // offset 10.
    h.payload_offset = record.size() - r.remaining();
    return h;
}

Result<ValuePart> read_value_part(ContainerType kind, ByteSpan payload) {
    switch (kind.kind()) {
        case ContainerKind::List:
        case ContainerKind::MovableList: {
            auto v = read_list_value(payload);
            if (!v.has_value()) return ve_core::unexpected(v.error());
            return ValuePart{std::move(v->first), v->second};
        }
        case ContainerKind::Map: {
            auto v = MapState::decode_value(payload);
            if (!v.has_value()) return ve_core::unexpected(v.error());
            return ValuePart{std::move(v->first), v->second};
        }
        case ContainerKind::Text: {
            compact::Reader r(payload);
            auto s = r.str();
            if (!s.has_value()) return ve_core::unexpected(VeskError::decode_error("Decode text value failed"));
            // The value owns a copy of the text. The second member is the bytes consumed: a
            // 20-byte payload with 14 unread gives 6.
            return ValuePart{VeskValue::string(std::string(*s)), payload.size() - r.remaining()};
        }
        case ContainerKind::Counter: {
            auto v = CounterState::decode_value(payload);
            if (!v.has_value()) return ve_core::unexpected(v.error());
            // The count for a counter is a constant 8, not measured from the payload.
            return ValuePart{VeskValue(*v), 8};
        }
        // A tree has no value at all here, while an unknown kind has a present, default-built one;
        // both consume 0 bytes.
        case ContainerKind::Tree: return ValuePart{std::nullopt, 0};
        case ContainerKind::Unknown: return ValuePart{VeskValue(), 0};
    }
    return ValuePart{VeskValue(), 0};
}

}  // namespace vesk::record
