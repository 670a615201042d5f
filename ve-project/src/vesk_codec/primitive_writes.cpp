/*
 * Writes plain values and containers into the maps, lists and texts of a vesk document. The
 * insert_ functions write unconditionally, the set_ functions read the key first and skip the
 * write when it already holds an equal value, and the ensure_ functions reuse a container of the
 * right kind and insert one only when there is none. Id lists go through ensure_sub_list and then
 * write_value_list, which edits the stored list in place. Thin wrappers return the raw vesk error
 * so that their caller can choose the message.
 */
#include "ve_project/vesk_codec/layout.hpp"
#include "ve_project/vesk_codec/messages.hpp"
#include "ve_project/vesk_codec/primitives.hpp"
#include "value_encoding.hpp"

namespace ve_project::vesk_codec {

namespace {

using ve_core::unexpected;

VeskValue string_value(std::string_view s) { return VeskValue::string(std::string(s)); }

// The attached child of a container insert, as the handler kind that was inserted.
template <class H>
vesk::Result<H> attached_as(vesk::Result<vesk::Handler> inserted) {
    // H must be the handler kind that was inserted, since as<H>() is dereferenced untested.
    // Callers continue with the handler the insert returned, not with the detached one they passed
    // in.
    if (!inserted) return vesk::fail(inserted.error());
    return std::move(*inserted->as<H>());
}

// The value under `key` when it is a plain value; none for anything else.
MappingResult<std::optional<VeskValue>> stored_value(const MapHandler& map, std::string_view key) {
    auto got = map_get(map, key);
    if (!got) return unexpected(got.error());
    // An absent key and a container both come back empty, so set_value treats them alike and goes
    // on to insert.
    if (got->discriminant != held::value) return std::optional<VeskValue>();
    return std::optional<VeskValue>(std::move(*got->value));
}

// For messages whose only argument is the error text. insert_wrapped below passes the key first
// and the error second, so the two sorts of text are not interchangeable.
ve_core::unexpected<MappingError> failure_with(msg::Text text, const vesk::VeskError& e) {
    return ve_core::unexpected(MappingError{fmt::format(fmt::runtime(text), inner_text(e))});
}

MappingResult<void> insert_wrapped(MapHandler& map, std::string_view key, VeskValue value, msg::Text text) {
    auto r = map.insert(key, std::move(value));
    if (!r) return ve_core::unexpected(MappingError{fmt::format(fmt::runtime(text), key, inner_text(r.error()))});
    return {};
}

// Writes `value` unless the key holds an equal plain value already.
MappingResult<void> set_value(MapHandler& map, std::string_view key, VeskValue value, msg::Text text) {
    // The read comes first so that saving an unchanged value adds no operation to the document. A
    // failed read ends the call before anything is written.
    auto stored = stored_value(map, key);
    if (!stored) return unexpected(stored.error());
    if (stored->has_value() && vesk::vesk_value_eq(**stored, value)) return {};
    return insert_wrapped(map, key, std::move(value), text);
}

// The container of kind `kind` under `key`, or none when the key holds anything else.
template <class H>
MappingResult<std::optional<H>> existing(const MapHandler& map, std::string_view key, std::uint8_t kind) {
    auto got = map_get(map, key);
    if (!got) return unexpected(got.error());
    // `kind` must be the held constant that belongs to H: this comparison is what makes the
    // dereference of as<H>() below valid.
    if (got->discriminant != kind) return std::optional<H>();
    return std::optional<H>(*got->container->as<H>());
}

}  // namespace

MappingResult<void> insert_f64(MapHandler& map, std::string_view key, double x) {
    return insert_wrapped(map, key, VeskValue(x), msg::insert_f64);
}

MappingResult<void> insert_i64(MapHandler& map, std::string_view key, std::int64_t n) {
    return insert_wrapped(map, key, VeskValue(n), msg::insert_i64);
}

MappingResult<void> insert_string(MapHandler& map, std::string_view key, std::string_view s) {
    return insert_wrapped(map, key, string_value(s), msg::insert_string);
}

MappingResult<void> insert_bool(MapHandler& map, std::string_view key, bool b) {
    return insert_wrapped(map, key, VeskValue(b), msg::insert_bool);
}

// Unlike insert_f64 and its siblings, this returns the vesk error unworded, leaving the message to
// the caller.
vesk::Result<void> map_insert_value(MapHandler& map, std::string_view key, VeskValue value) {
    return map.insert(key, std::move(value));
}

vesk::Result<void> list_insert_value(ListHandler& list, std::uint64_t i, VeskValue value) {
    return list.insert(i, std::move(value));
}

// Inserts a run starting at position `i` with one insert_many call; write_value_list uses it for
// the tail of a list.
vesk::Result<void> list_insert_values(ListHandler& list, std::uint64_t i, VeskValueList values) {
    return list.insert_many(i, std::move(values));
}

MappingResult<void> set_bool(MapHandler& map, std::string_view key, bool b) {
    return set_value(map, key, VeskValue(b), msg::insert_bool);
}

MappingResult<void> set_f64(MapHandler& map, std::string_view key, double x) {
    return set_value(map, key, VeskValue(x), msg::insert_f64);
}

MappingResult<void> set_string(MapHandler& map, std::string_view key, std::string_view s) {
    // Compares against the stored string directly, so no VeskValue is built when nothing changes.
    // A key holding something other than a string reads as empty and is written over.
    auto stored = get_string_opt(map, key);
    if (!stored) return unexpected(stored.error());
    if (stored->has_value() && **stored == s) return {};
    return insert_string(map, key, s);
}

MappingResult<void> set_opt_string(MapHandler& map, std::string_view key, std::optional<std::string_view> s) {
    // A present string takes the set_string path, so an unchanged one is not rewritten. Only an
    // empty optional reaches the delete below.
    if (s.has_value()) return set_string(map, key, *s);
    auto stored = get_string_opt(map, key);
    if (!stored) return unexpected(stored.error());
    // The delete is issued only when a string is stored. Clearing a key that is already missing is
    // therefore a no-op, and a value of another kind stays where it is.
    if (!stored->has_value()) return {};
    auto r = map_delete(map, key);
    if (!r) return mapping_failure(msg::delete_key, key, inner_text(r.error()));
    return {};
}

MappingResult<void> write_id_list(MapHandler& map, std::string_view key, std::span<const std::string> ids) {
    auto list = ensure_sub_list(map, key);
    if (!list) return unexpected(list.error());
    // The converted ids are a temporary that lives until write_value_list returns, which is as
    // long as its span needs them.
    return write_value_list(*list, key, encode::string_values(ids), kIdListTexts);
}

MappingResult<void> write_value_list(ListHandler& list, std::string_view label, std::span<const VeskValue> values,
                                     const ValueListTexts& texts) {
    auto read = get_value_list(list, label);
    if (!read) return unexpected(read.error());
    // This is a snapshot taken before any edit. The inserts and deletes below change the
    // document's list but not `stored`, so references into it stay valid through the loop.
    const VeskValueList& stored = *read;
    const std::uint64_t n = values.size();
    std::uint64_t len = stored.size();
    if (len > n) {
        // The surplus tail goes first: with 5 stored and 3 wanted, 2 elements are deleted from
        // position 3. Setting `len` to `n` then keeps `j` away from snapshot entries whose
        // elements are gone.
        if (auto r = list_delete(list, n, len - n); !r) return failure_with(texts.trim, r.error());
        len = n;
    }
    // stored[j] is the element the list now holds at position i.
    std::uint64_t j = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (j >= len) {
            // The snapshot is used up, so the remaining values go in with one call. With 2 equal
            // elements stored and 5 wanted, values 2 to 4 are inserted at position 2 and the loop
            // ends.
            VeskValueList run(values.begin() + static_cast<std::ptrdiff_t>(i), values.end());
            if (auto r = list_insert_values(list, i, std::move(run)); !r) return failure_with(texts.append, r.error());
            break;
        }
        const VeskValue& held_value = stored[j];
        if (held_value.kind() != values[i].kind()) {
            if (auto r = list_insert_value(list, i, values[i]); !r) return failure_with(texts.append, r.error());
            continue;
        }
        ++j;
        // An equal element is left untouched, so rewriting an unchanged list issues no edits at
        // all.
        if (vesk::vesk_value_eq(held_value, values[i])) continue;
        // The delete has to precede the insert, because inserting at `i` first would make the
        // delete remove the new element. Together they leave the positions of later elements
        // unchanged.
        if (auto r = list_delete(list, i, 1); !r) return failure_with(texts.del, r.error());
        if (auto r = list_insert_value(list, i, values[i]); !r) return failure_with(texts.ins, r.error());
    }
    return {};
}

MappingResult<MapHandler> insert_sub_map(MapHandler& map, std::string_view key) {
    // The new map starts detached and becomes part of the document through insert_container.
    // Nothing looks at what the key held before; use ensure_sub_map to keep an existing map.
    auto h = attached_as<MapHandler>(map.insert_container(key, vesk::doc_api::map_new_detached()));
    if (!h) return mapping_failure(msg::insert_sub_map, key, inner_text(h.error()));
    return std::move(*h);
}

MappingResult<ListHandler> insert_sub_list(MapHandler& map, std::string_view key) {
    auto h = attached_as<ListHandler>(map.insert_container(key, vesk::doc_api::list_new_detached()));
    if (!h) return mapping_failure(msg::insert_sub_list, key, inner_text(h.error()));
    return std::move(*h);
}

MappingResult<MovableListHandler> insert_sub_movable_list(MapHandler& map, std::string_view key) {
    auto h = attached_as<MovableListHandler>(map.insert_container(key, vesk::doc_api::movable_list_new_detached()));
    if (!h) return mapping_failure(msg::insert_sub_movable_list, key, inner_text(h.error()));
    return std::move(*h);
}

MappingResult<MapHandler> ensure_sub_map(MapHandler& map, std::string_view key) {
    // A key that holds a plain value or a container of another kind counts as not found, so a new
    // map is inserted under it.
    auto found = existing<MapHandler>(map, key, held::map);
    if (!found) return unexpected(found.error());
    if (found->has_value()) return std::move(**found);
    return insert_sub_map(map, key);
}

MappingResult<ListHandler> ensure_sub_list(MapHandler& map, std::string_view key) {
    auto found = existing<ListHandler>(map, key, held::list);
    if (!found) return unexpected(found.error());
    if (found->has_value()) return std::move(**found);
    return insert_sub_list(map, key);
}

MappingResult<MovableListHandler> ensure_sub_movable_list(MapHandler& map, std::string_view key) {
    // A plain list does not satisfy this: it has a different discriminant, and a movable list is
    // inserted under the key instead.
    auto found = existing<MovableListHandler>(map, key, held::movable_list);
    if (!found) return unexpected(found.error());
    if (found->has_value()) return std::move(**found);
    return insert_sub_movable_list(map, key);
}

// Returns the attached map so the caller can fill in its fields; the vesk error is passed on
// unworded.
vesk::Result<MapHandler> list_insert_map(ListHandler& list, std::uint64_t i) {
    return attached_as<MapHandler>(list.insert_container(i, vesk::doc_api::map_new_detached()));
}

vesk::Result<ListHandler> list_insert_list(ListHandler& list, std::uint64_t i) {
    return attached_as<ListHandler>(list.insert_container(i, vesk::doc_api::list_new_detached()));
}

vesk::Result<MapHandler> movable_list_insert_map(MovableListHandler& list, std::uint64_t i) {
    return attached_as<MapHandler>(list.insert_container(i, vesk::doc_api::map_new_detached()));
}

// Takes no key because the text is placed under key::text, the same key from which the reader
// fetches a text clip's content.
vesk::Result<TextHandler> insert_text_container(MapHandler& map) {
    return attached_as<TextHandler>(map.insert_container(key::text, vesk::doc_api::text_new_detached()));
}

vesk::Result<void> map_delete(MapHandler& map, std::string_view key) { return vesk::doc_api::map_delete(map, key); }

vesk::Result<void> list_delete(ListHandler& list, std::uint64_t pos, std::uint64_t len) {
    return list.delete_(pos, len);
}

vesk::Result<void> movable_list_delete(MovableListHandler& list, std::uint64_t pos, std::uint64_t len) {
    return vesk::doc_api::movable_list_delete(list, pos, len);
}

vesk::Result<void> text_insert(TextHandler& text, std::uint64_t pos, std::string_view s) {
    return vesk::doc_api::text_insert(text, pos, s);
}

vesk::Result<void> text_delete(TextHandler& text, std::uint64_t pos, std::uint64_t len) {
    return vesk::doc_api::text_delete(text, pos, len);
}

}  // namespace ve_project::vesk_codec
