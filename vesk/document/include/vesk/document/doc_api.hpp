#pragma once
// The operations the project store uses on a document, with the public numbering of
// what a read finds: 0 List, 1 Map, 2 Text, 3 Tree, 4 MovableList, 5 Counter,
// 6 Unknown, 7 a plain value, 8 nothing there.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/document/doc.hpp"
#include "vesk/document/handler/handler.hpp"
#include "vesk/document/handler/list.hpp"
#include "vesk/document/handler/map.hpp"
#include "vesk/document/handler/movable_list.hpp"
#include "vesk/document/handler/text.hpp"
#include "vesk/document/refs/value_or_child.hpp"
#include "vesk/history/encoding/export_header.hpp"
#include "vesk/primitives/container_id.hpp"

namespace vesk::doc_api {

inline constexpr std::uint8_t kPublicValue = 7;
inline constexpr std::uint8_t kPublicAbsent = 8;

struct ValueOrContainer {
    std::uint8_t discriminant = kPublicAbsent;
    std::optional<Handler> container;  // discriminants 0–6
    std::optional<VeskValue> value;    // discriminant 7
};

// A container kind's type index (0 Text … 6 Unknown) or 7 (value) in public numbers.
std::uint8_t public_discriminant(std::uint8_t internal) noexcept;

VeskDoc new_doc();
ve_core::expected<ByteVec, VeskEncodeError> export_(VeskDoc& doc, const ExportMode& mode);
// A root id; names of up to 7 bytes are stored inline, longer ones interned.
ContainerID new_root(std::string_view name, ContainerType type);

Result<ValueOrContainer> map_get(const MapHandler& map, std::string_view key);
Result<void> map_delete(MapHandler& map, std::string_view key);
MapHandler map_new_detached();

ListHandler list_new_detached();
MovableListHandler movable_list_new_detached();
Result<std::uint64_t> movable_list_len(const MovableListHandler& list);
Result<ValueOrContainer> movable_list_get(const MovableListHandler& list, std::uint64_t index);
Result<void> movable_list_delete(MovableListHandler& list, std::uint64_t pos, std::uint64_t len);

TextHandler text_new_detached();
// Positions count Unicode scalar values.
Result<void> text_insert(TextHandler& text, std::uint64_t pos, std::string_view s);
Result<void> text_delete(TextHandler& text, std::uint64_t pos, std::uint64_t len);
Result<std::string> text_to_string(const TextHandler& text);

Result<ValueOrContainer> value_or_child_to_public(const ValueOrChild& v);
// Another reference to the same container (or detached content).
Handler clone_handler(const Handler& h);

}  // namespace vesk::doc_api
