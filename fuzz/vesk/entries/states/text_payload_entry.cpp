/*
 * Separates the text field from the fields after it, builds a rich text state from the two, and
 * checks it before and after its tree is built. The state is then written, split and read the same
 * way, and written once more to compare bytes. An input without a readable text field ends the run
 * quietly.
 */
#include "entries/states/text_payload_entry.hpp"

#include <memory>
#include <string>

#include "vesk/containers/richtext/richtext_state.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk::fuzz {

void text_payload_entry(const std::uint8_t* data, std::size_t size) {
    compact::Reader r(ByteSpan(data, size));
    auto text = r.bytes();
    if (!text.has_value()) return;
    // Covers the length prefix as well as the text: a one-byte length of 3, three text bytes and 5
    // more bytes give 9 - 5 = 4.
    const std::size_t used = size - r.remaining();
    auto config = std::make_shared<const StyleConfigTable>(StyleConfigTable::built_in());
    const ContainerIdx idx = ContainerIdx::from_index_and_type(1, ContainerType::Text);
    VeskValue value = VeskValue::string(std::string(reinterpret_cast<const char*>(text->data()), text->size()));
    auto state = RichtextState::from_snapshot(idx, value, ByteSpan(data + used, size - used), config);
    if (!state.has_value()) {
        // Column failures keep the column layer's conversion (a bad varint is Unknown).
        VESK_CHECK(state.error().kind() == VeskError::Kind::DecodeError || state.error().kind() == VeskError::Kind::Unknown,
                   "text payload reader gave another kind");
        return;
    }
    VESK_CHECK(!state->is_loaded(), "reading a text payload built the tree");
    // Taken before `get_value`, which needs the text built, so that the answer from the unloaded
    // state can be compared with the loaded one.
    const bool empty_before = state->is_empty();
    VESK_CHECK(state->get_value() == value, "the built text differs from the payload's text");
    VESK_CHECK(state->is_empty() == empty_before, "emptiness changed by loading");
    state->loaded().check_invariants();
    ByteVec once;
    state->write_snapshot(once);
    compact::Reader again(once);
    auto text2 = again.bytes();
    VESK_CHECK(text2.has_value(), "a written text payload has no text field");
    // The split is measured again, as the written length prefix may take another number of bytes.
    const std::size_t used2 = once.size() - again.remaining();
    VeskValue value2 = VeskValue::string(std::string(reinterpret_cast<const char*>(text2->data()), text2->size()));
    auto back = RichtextState::from_snapshot(idx, value2, ByteSpan(once.data() + used2, once.size() - used2), config);
    VESK_CHECK(back.has_value(), "a written text payload does not read back");
    ByteVec twice;
    back->write_snapshot(twice);
    VESK_CHECK(once == twice, "text payload bytes are not stable");
}

}  // namespace vesk::fuzz
