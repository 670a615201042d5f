/*
 * Reads single values, sub-containers and whole lists out of a vesk document, wording vesk
 * failures as MappingError messages. Keyed reads go through map_get, whose discriminant tells an
 * absent key, a plain value and the container kinds apart. The strict readers fail on a missing
 * key or a wrong kind, while the readers ending in _opt give an empty optional for both and fail
 * only when the read itself fails. The functions keep no state of their own.
 */
#include "ve_project/vesk_codec/layout.hpp"
#include "ve_project/vesk_codec/messages.hpp"
#include "ve_project/vesk_codec/primitives.hpp"

namespace ve_project::vesk_codec {

namespace {

using ve_core::unexpected;

// Brings the optional variant from ListHandler::get into the shape map_get returns, so callers
// test one discriminant for either source. An empty entry comes back as a default-constructed
// result.
ValueOrContainer from_list_entry(std::optional<vesk::HandlerOrValue> entry) {
    ValueOrContainer out;
    if (!entry.has_value()) return out;
    if (auto* v = std::get_if<VeskValue>(&*entry)) {
        out.discriminant = held::value;
        out.value = std::move(*v);
        return out;
    }
    auto& h = std::get<vesk::Handler>(*entry);
    // The kind code is taken before the handler is moved away. It must end up in the numbering of
    // the held constants, because callers compare it with held::map, held::list and the like.
    out.discriminant = vesk::doc_api::public_discriminant(h.kind_code());
    out.container = std::move(h);
    return out;
}

// The plain value under `key` for a typed strict read, or that read's failure.
MappingResult<VeskValue> value_at(const MapHandler& map, std::string_view key) {
    auto got = map_get(map, key);
    if (!got) return unexpected(got.error());
    if (got->discriminant == held::absent) return mapping_failure(msg::missing_key, key);
    // Absence was ruled out above, so whatever is not a plain value at this point is a container.
    if (got->discriminant != held::value) return mapping_failure(msg::not_a_value, key);
    return std::move(*got->value);
}

// Picks the VeskValue accessor for a C++ type. Null means the value is of another kind; otherwise
// the pointer leads into `v` and must be copied from while `v` lives. There is no general body, so
// a new T needs its own specialization.
template <class T>
const T* as(const VeskValue& v);
template <>
const double* as<double>(const VeskValue& v) {
    return v.as_double();
}
template <>
const std::int64_t* as<std::int64_t>(const VeskValue& v) {
    return v.as_i64();
}
template <>
const bool* as<bool>(const VeskValue& v) {
    return v.as_bool();
}

template <class T>
MappingResult<T> typed_at(const MapHandler& map, std::string_view key, msg::Text wrong_kind) {
    // `x` points into the local `v`, hence the return by copy. `wrong_kind` is formatted at run
    // time, so the compiler does not check it: its placeholders may ask for nothing beyond the
    // key.
    auto v = value_at(map, key);
    if (!v) return unexpected(v.error());
    if (const T* x = as<T>(*v)) return *x;
    return ve_core::unexpected(MappingError{fmt::format(fmt::runtime(wrong_kind), key)});
}

// A value of kind T under `key`, absent for anything else.
template <class T>
MappingResult<std::optional<T>> typed_opt(const MapHandler& map, std::string_view key) {
    auto got = map_get(map, key);
    if (!got) return unexpected(got.error());
    if (got->discriminant != held::value) return std::optional<T>();
    if (const T* x = as<T>(*got->value)) return std::optional<T>(*x);
    return std::optional<T>();
}

}  // namespace

vesk::ContainerID project_root_id() { return vesk::doc_api::new_root(kProjectRoot, vesk::ContainerType::Map); }

vesk::Result<MapHandler> project_root(const vesk::VeskDoc& doc) {
    auto h = vesk::Handler::new_attached(project_root_id(), doc.handle());
    if (!h) return vesk::fail(h.error());
    // The dereference relies on project_root_id naming the root as a Map, so the handler made from
    // that id is a map handler.
    return *h->as<MapHandler>();
}

// A missing key is not a failure here: it comes back with held::absent, and each caller decides
// whether that is an error.
MappingResult<ValueOrContainer> map_get(const MapHandler& map, std::string_view key) {
    auto got = vesk::doc_api::map_get(map, key);
    if (!got) return mapping_failure(msg::read_key, key, inner_text(got.error()));
    return std::move(*got);
}

// `label` serves only to name the list in the message. The movable version below needs no
// from_list_entry, since doc_api hands it a ValueOrContainer already.
MappingResult<ValueOrContainer> list_get(const ListHandler& list, std::string_view label, std::uint64_t i) {
    auto got = list.get(i);
    if (!got) return mapping_failure(msg::read_item, label, i, inner_text(got.error()));
    return from_list_entry(std::move(*got));
}

MappingResult<ValueOrContainer> movable_list_get(const MovableListHandler& list, std::string_view label,
                                                 std::uint64_t i) {
    auto got = vesk::doc_api::movable_list_get(list, i);
    if (!got) return mapping_failure(msg::read_item, label, i, inner_text(got.error()));
    return std::move(*got);
}

MappingResult<std::uint64_t> list_len(const ListHandler& list, std::string_view label) {
    auto n = list.len();
    if (!n) return mapping_failure(msg::read_len, label, inner_text(n.error()));
    return *n;
}

MappingResult<std::uint64_t> movable_list_len(const MovableListHandler& list, std::string_view label) {
    auto n = vesk::doc_api::movable_list_len(list);
    if (!n) return mapping_failure(msg::read_len, label, inner_text(n.error()));
    return *n;
}

// Fetches all elements in one call instead of one by one. A value that is not a list gives an
// empty result, not a failure.
MappingResult<VeskValueList> get_value_list(const ListHandler& list, std::string_view label) {
    auto v = list.get_value();
    if (!v) return mapping_failure(msg::read_key, label, inner_text(v.error()));
    const auto* items = v->as_list();
    if (items == nullptr) return VeskValueList{};
    // Dropping the value first leaves the list with one holder, so it moves out.
    vesk::VeskListValue list_value = *items;
    *v = VeskValue();
    // `items` pointed into the value that was just reset, so it must not be used from here on;
    // `list_value` alone carries the elements.
    return vesk::vesk_list_value_take(std::move(list_value));
}

MappingResult<std::string> text_to_string(const TextHandler& text) {
    auto s = vesk::doc_api::text_to_string(text);
    if (!s) return mapping_failure(msg::read_text, inner_text(s.error()));
    return std::move(*s);
}

MappingResult<MapHandler> get_sub_map(const MapHandler& map, std::string_view key) {
    auto got = map_get(map, key);
    if (!got) return unexpected(got.error());
    // The three ways to miss get separate messages. A list stored under the key, for example,
    // reaches the default branch and is reported as not_a_map.
    switch (got->discriminant) {
        case held::absent: return mapping_failure(msg::missing_sub_map, key);
        case held::value: return mapping_failure(msg::not_a_container, key);
        case held::map: return *got->container->as<MapHandler>();
        default: return mapping_failure(msg::not_a_map, key);
    }
}

MappingResult<ListHandler> get_sub_list(const MapHandler& map, std::string_view key) {
    auto got = map_get(map, key);
    if (!got) return unexpected(got.error());
    switch (got->discriminant) {
        case held::absent: return mapping_failure(msg::missing_sub_list, key);
        case held::value: return mapping_failure(msg::not_a_container, key);
        // Only this discriminant makes the dereference valid. A movable list has its own
        // discriminant and is refused here; get_sub_movable_list reads those.
        case held::list: return *got->container->as<ListHandler>();
        default: return mapping_failure(msg::not_a_list, key);
    }
}

MappingResult<double> get_f64(const MapHandler& map, std::string_view key) {
    return typed_at<double>(map, key, msg::not_a_double);
}

MappingResult<std::int64_t> get_i64(const MapHandler& map, std::string_view key) {
    return typed_at<std::int64_t>(map, key, msg::not_an_i64);
}

MappingResult<bool> get_bool(const MapHandler& map, std::string_view key) {
    return typed_at<bool>(map, key, msg::not_a_bool);
}

MappingResult<std::string> get_string(const MapHandler& map, std::string_view key) {
    // Does not use typed_at because the text sits behind `data` and not directly in the value; it
    // is copied out before `v` is destroyed.
    auto v = value_at(map, key);
    if (!v) return unexpected(v.error());
    if (const auto* s = v->as_string()) return *s->data;
    return mapping_failure(msg::not_a_string, key);
}

// Expects a list container whose items are plain strings. One bad item fails the whole read with
// its index: a string followed by a number fails at index 1.
MappingResult<std::vector<std::string>> get_string_list(const MapHandler& map, std::string_view key) {
    auto list = get_sub_list(map, key);
    if (!list) return unexpected(list.error());
    auto values = get_value_list(*list, key);
    if (!values) return unexpected(values.error());
    std::vector<std::string> out;
    out.reserve(values->size());
    for (std::uint64_t i = 0; i < values->size(); ++i) {
        const VeskValue& v = (*values)[i];
        // Tested before as_string so that a nested container is reported as such and not merely as
        // a non-string.
        if (v.is_container()) return mapping_failure(msg::item_not_value, key, i);
        const auto* s = v.as_string();
        if (s == nullptr) return mapping_failure(msg::item_not_string, key, i);
        out.push_back(*s->data);
    }
    return out;
}

MappingResult<std::optional<std::string>> get_string_opt(const MapHandler& map, std::string_view key) {
    auto got = map_get(map, key);
    if (!got) return unexpected(got.error());
    if (got->discriminant != held::value) return std::optional<std::string>();
    if (const auto* s = got->value->as_string()) return std::optional<std::string>(*s->data);
    return std::optional<std::string>();
}

MappingResult<std::optional<bool>> get_bool_opt(const MapHandler& map, std::string_view key) {
    return typed_opt<bool>(map, key);
}

MappingResult<std::optional<std::int64_t>> get_i64_opt(const MapHandler& map, std::string_view key) {
    return typed_opt<std::int64_t>(map, key);
}

// A plain value or another container under the key counts as no sub map, so a caller cannot tell a
// wrong kind from a missing key.
MappingResult<std::optional<MapHandler>> get_sub_map_opt(const MapHandler& map, std::string_view key) {
    auto got = map_get(map, key);
    if (!got) return unexpected(got.error());
    if (got->discriminant != held::map) return std::optional<MapHandler>();
    return std::optional<MapHandler>(*got->container->as<MapHandler>());
}

MappingResult<std::vector<std::string>> map_keys(const MapHandler& map) {
    auto keys = map.keys();
    if (!keys) return mapping_failure(msg::read_keys, inner_text(keys.error()));
    return std::move(*keys);
}

}  // namespace ve_project::vesk_codec
