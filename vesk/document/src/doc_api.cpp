/*
 * Offers the document's handlers as flat free functions that mainly forward. Reads do more: a
 * handler answers with an error, nothing, a plain value or a child handler, and from_read and
 * from_entry fold the last three into one ValueOrContainer whose discriminant tells them apart.
 * Errors pass through unchanged.
 */
#include "vesk/document/doc_api.hpp"

namespace vesk::doc_api {

namespace {

ValueOrContainer from_entry(HandlerOrValue entry) {
    ValueOrContainer out;
    if (auto* v = std::get_if<VeskValue>(&entry)) {
        out.discriminant = kPublicValue;
        out.value = std::move(*v);
        return out;
    }
    Handler& h = std::get<Handler>(entry);
    // The kind has to be read before the next line moves the handler away.
    out.discriminant = public_discriminant(h.kind_code());
    out.container = std::move(h);
    return out;
}

Result<ValueOrContainer> from_read(Result<std::optional<HandlerOrValue>> read) {
    if (!read.has_value()) return ve_core::unexpected(read.error());
    // A missing key or an index past the end is not an error: the caller gets a default-built
    // result.
    if (!read->has_value()) return ValueOrContainer{};
    return from_entry(std::move(**read));
}

}  // namespace

// The public numbering has another order than the internal one: internal 0 gives 2, and internal 2
// gives 0. From 8 upwards the input lies past the table and gives kPublicAbsent.
std::uint8_t public_discriminant(std::uint8_t internal) noexcept {
    // Text, Map, List, MovableList, Tree, Counter, Unknown, value
    static constexpr std::uint8_t kTable[] = {2, 1, 0, 4, 3, 5, 6, 7};
    return internal < sizeof(kTable) ? kTable[internal] : kPublicAbsent;
}

VeskDoc new_doc() { return VeskDoc::make(); }

ve_core::expected<ByteVec, VeskEncodeError> export_(VeskDoc& doc, const ExportMode& mode) { return doc.export_(mode); }

ContainerID new_root(std::string_view name, ContainerType type) { return ContainerID::root(InternalString(name), type); }

Result<ValueOrContainer> map_get(const MapHandler& map, std::string_view key) { return from_read(map.get(key)); }
Result<void> map_delete(MapHandler& map, std::string_view key) { return map.delete_(key); }
MapHandler map_new_detached() { return MapHandler::new_detached_state(); }

ListHandler list_new_detached() { return ListHandler::new_detached_state(); }
MovableListHandler movable_list_new_detached() { return MovableListHandler::new_detached_state(); }
Result<std::uint64_t> movable_list_len(const MovableListHandler& list) { return list.len(); }
Result<ValueOrContainer> movable_list_get(const MovableListHandler& list, std::uint64_t index) {
    return from_read(list.get(index));
}
Result<void> movable_list_delete(MovableListHandler& list, std::uint64_t pos, std::uint64_t len) {
    return list.delete_(pos, len);
}

TextHandler text_new_detached() { return TextHandler::new_detached_state(); }
Result<void> text_insert(TextHandler& text, std::uint64_t pos, std::string_view s) { return text.insert(pos, s); }
Result<void> text_delete(TextHandler& text, std::uint64_t pos, std::uint64_t len) {
    // Deleting nothing succeeds here without reaching the handler, so `pos` is not checked in that
    // case.
    if (len == 0) return {};
    return text.delete_(pos, len);
}
Result<std::string> text_to_string(const TextHandler& text) { return text.to_string(); }

Result<ValueOrContainer> value_or_child_to_public(const ValueOrChild& v) {
    auto entry = to_handler_or_value(v);
    if (!entry.has_value()) return ve_core::unexpected(entry.error());
    return from_entry(std::move(*entry));
}

// Copies the handle only: a copied detached list or counter still points at the same shared state,
// so an edit through one shows in the other.
Handler clone_handler(const Handler& h) { return h; }

}  // namespace vesk::doc_api
