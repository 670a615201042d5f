#pragma once
// The only door of the mapping into a document: one function per read or write of
// one key, list element or text. Each call takes and releases the engine's locks
// inside itself and holds none between calls; nothing here keeps state.
//
// Reads report a record that fails to decode on first access as "read …" texts; the
// lenient readers pass such a failure on instead of answering "absent", so a damaged
// record is never taken for a missing one (and never overwritten by a skip-equal
// writer). The low-level inserts, deletions and text edits return the engine's error
// unchanged for the caller to wrap in its own text.
//
// Document-level steps have no wrapper here: the session and the branch mirror call
// vesk::VeskDoc::import (commits the open transaction, imports, reopens it with the
// same settings) and vesk::VeskDoc::oplog_vv directly.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve_project/vesk_codec/mapping_error.hpp"
#include "ve_project/vesk_codec/messages.hpp"
#include "vesk/document/doc.hpp"
#include "vesk/document/doc_api.hpp"

namespace ve_project::vesk_codec {

using vesk::ListHandler;
using vesk::MapHandler;
using vesk::MovableListHandler;
using vesk::TextHandler;
using vesk::VeskValue;
using vesk::VeskValueList;
using vesk::doc_api::ValueOrContainer;

// What a key or list element holds (doc_api's numbering).
namespace held {
inline constexpr std::uint8_t list = 0;
inline constexpr std::uint8_t map = 1;
inline constexpr std::uint8_t text = 2;
inline constexpr std::uint8_t tree = 3;
inline constexpr std::uint8_t movable_list = 4;
inline constexpr std::uint8_t counter = 5;
inline constexpr std::uint8_t unknown = 6;
inline constexpr std::uint8_t value = vesk::doc_api::kPublicValue;
inline constexpr std::uint8_t absent = vesk::doc_api::kPublicAbsent;
}  // namespace held

// --- the root ---
vesk::ContainerID project_root_id();
// The root map "project" of `doc` (empty until a writer fills it).
vesk::Result<MapHandler> project_root(const vesk::VeskDoc& doc);

// --- element reads ---
// What `key` holds ("read {key}: …").
MappingResult<ValueOrContainer> map_get(const MapHandler& map, std::string_view key);
// Element i, absent past the end; `label` names the list in "read {label}[{i}]: …"
// (its key, or "list" / "mlist" for a record list read by position).
MappingResult<ValueOrContainer> list_get(const ListHandler& list, std::string_view label, std::uint64_t i);
MappingResult<ValueOrContainer> movable_list_get(const MovableListHandler& list, std::string_view label,
                                                 std::uint64_t i);
// "read len {label}: …"
MappingResult<std::uint64_t> list_len(const ListHandler& list, std::string_view label);
MappingResult<std::uint64_t> movable_list_len(const MovableListHandler& list, std::string_view label);
// Every element of a list of plain values in one read ("read {label}: …"); a child
// container shows as a Container value.
MappingResult<VeskValueList> get_value_list(const ListHandler& list, std::string_view label);
// "read text: …"
MappingResult<std::string> text_to_string(const TextHandler& text);

// --- strict readers ---
MappingResult<MapHandler> get_sub_map(const MapHandler& map, std::string_view key);
MappingResult<ListHandler> get_sub_list(const MapHandler& map, std::string_view key);
MappingResult<double> get_f64(const MapHandler& map, std::string_view key);
MappingResult<std::int64_t> get_i64(const MapHandler& map, std::string_view key);
MappingResult<std::string> get_string(const MapHandler& map, std::string_view key);
MappingResult<bool> get_bool(const MapHandler& map, std::string_view key);
MappingResult<std::vector<std::string>> get_string_list(const MapHandler& map, std::string_view key);

// --- lenient readers: absent for a missing key, a container or another value kind ---
MappingResult<std::optional<std::string>> get_string_opt(const MapHandler& map, std::string_view key);
MappingResult<std::optional<bool>> get_bool_opt(const MapHandler& map, std::string_view key);
MappingResult<std::optional<std::int64_t>> get_i64_opt(const MapHandler& map, std::string_view key);
// The map under `key`, absent for a missing key, a plain value or another kind.
MappingResult<std::optional<MapHandler>> get_sub_map_opt(const MapHandler& map, std::string_view key);
// The live keys in byte order.
MappingResult<std::vector<std::string>> map_keys(const MapHandler& map);

// --- unconditional writers ---
MappingResult<void> insert_f64(MapHandler& map, std::string_view key, double x);
MappingResult<void> insert_i64(MapHandler& map, std::string_view key, std::int64_t n);
MappingResult<void> insert_string(MapHandler& map, std::string_view key, std::string_view s);
MappingResult<void> insert_bool(MapHandler& map, std::string_view key, bool b);
vesk::Result<void> map_insert_value(MapHandler& map, std::string_view key, VeskValue value);
vesk::Result<void> list_insert_value(ListHandler& list, std::uint64_t i, VeskValue value);
// A run of plain values at i..i+n, recorded as one op.
vesk::Result<void> list_insert_values(ListHandler& list, std::uint64_t i, VeskValueList values);

// --- writers that skip an equal stored value ---
MappingResult<void> set_bool(MapHandler& map, std::string_view key, bool b);
MappingResult<void> set_f64(MapHandler& map, std::string_view key, double x);
MappingResult<void> set_string(MapHandler& map, std::string_view key, std::string_view s);
// Absent deletes a stored String (and leaves anything else alone).
MappingResult<void> set_opt_string(MapHandler& map, std::string_view key, std::optional<std::string_view> s);
MappingResult<void> write_id_list(MapHandler& map, std::string_view key, std::span<const std::string> ids);

// The failure texts of one kind of value list: trimming surplus elements, deleting a
// changed value, inserting its replacement, inserting where no value of the same kind
// was (past the end or over another kind).
struct ValueListTexts {
    msg::Text trim;
    msg::Text del;
    msg::Text ins;
    msg::Text append;
};
inline constexpr ValueListTexts kIdListTexts{msg::trim_id_list, msg::id_list_del, msg::id_list_ins,
                                             msg::id_list_append};
// Keep ranges and polygon coordinates.
inline constexpr ValueListTexts kNumberListTexts{msg::trim_list, msg::list_del, msg::list_ins, msg::list_ins};
inline constexpr ValueListTexts kWaveformTexts{msg::trim_waveform, msg::waveform_replace_del,
                                               msg::waveform_replace_ins, msg::waveform_append};
// Brings a list of plain values in line with `values` by position, against one read
// of the stored list: surplus elements go from the end; an equal value stays; a value
// of the same kind that differs is deleted and the new one inserted in its place; over
// an element of another kind the new value is inserted and that element moves one
// place on (so it ends up behind the values); past the end the rest goes in as one run.
MappingResult<void> write_value_list(ListHandler& list, std::string_view label, std::span<const VeskValue> values,
                                     const ValueListTexts& texts);

// --- containers: the new child is made detached and empty, then attached ---
MappingResult<MapHandler> insert_sub_map(MapHandler& map, std::string_view key);
MappingResult<ListHandler> insert_sub_list(MapHandler& map, std::string_view key);
MappingResult<MovableListHandler> insert_sub_movable_list(MapHandler& map, std::string_view key);
MappingResult<MapHandler> ensure_sub_map(MapHandler& map, std::string_view key);
MappingResult<ListHandler> ensure_sub_list(MapHandler& map, std::string_view key);
MappingResult<MovableListHandler> ensure_sub_movable_list(MapHandler& map, std::string_view key);
vesk::Result<MapHandler> list_insert_map(ListHandler& list, std::uint64_t i);
vesk::Result<ListHandler> list_insert_list(ListHandler& list, std::uint64_t i);
vesk::Result<MapHandler> movable_list_insert_map(MovableListHandler& list, std::uint64_t i);
// A new text container under the key "text".
vesk::Result<TextHandler> insert_text_container(MapHandler& map);

// --- deletions and text edits (positions in Unicode scalar values) ---
vesk::Result<void> map_delete(MapHandler& map, std::string_view key);
vesk::Result<void> list_delete(ListHandler& list, std::uint64_t pos, std::uint64_t len);
vesk::Result<void> movable_list_delete(MovableListHandler& list, std::uint64_t pos, std::uint64_t len);
vesk::Result<void> text_insert(TextHandler& text, std::uint64_t pos, std::string_view s);
vesk::Result<void> text_delete(TextHandler& text, std::uint64_t pos, std::uint64_t len);

}  // namespace ve_project::vesk_codec
