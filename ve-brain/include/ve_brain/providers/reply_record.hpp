#pragma once
// Service replies are records described by field tables of the JSON layer. A
// reply record derives from ReplyRecord<Self> and supplies
// `static const RecordDescription<Self>& record_description()`; it then has the readers
// its clients use: the record itself, the record or none, a list or none, and a
// whole document. Byte input and text input are one reader here: bytes are
// viewed as text and strings are checked for UTF-8 either way.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ve_core/json/kinds.hpp"
#include "ve_core/json/reader.hpp"
#include "ve_core/json/record.hpp"
#include "ve_core/json/source.hpp"

namespace ve_brain::providers {

namespace json = ve_core::json;

// A record kind of the field tables, over a reply record.
template <class T>
using Rec = json::RecordKind<T, &T::record_description>;
// Record-or-none: null (or an absent key) gives none.
template <class T>
using OptRec = json::kind::Optional<Rec<T>>;
// List-or-none whose elements are the record itself: a null element fails.
template <class T>
using OptList = json::kind::Optional<json::kind::List<Rec<T>>>;
template <class T>
using RecList = json::kind::List<Rec<T>>;
using OptText = json::kind::Optional<json::kind::String>;
using OptBool = json::kind::Optional<json::kind::Bool>;
using OptF32 = json::kind::Optional<json::kind::PlainF32>;
using OptI32 = json::kind::Optional<json::kind::I32>;
using OptU32 = json::kind::Optional<json::kind::U32>;
using OptValue = json::kind::Optional<json::kind::JsonValue>;
using OptValueList = json::kind::Optional<json::kind::List<json::kind::JsonValue>>;

// A field whose absent key or null value gives none.
template <class T, auto Member, class Kind>
constexpr json::Field<T> optional_field(std::string_view key) {
    return json::field<T, Member, Kind>(key, json::Presence::Optional);
}
template <class T, auto Member, class Kind>
constexpr json::Field<T> required_field(std::string_view key) {
    return json::field<T, Member, Kind>(key, json::Presence::Required);
}
template <class T, auto Member, class Kind>
constexpr json::Field<T> defaulted_field(std::string_view key) {
    return json::field<T, Member, Kind>(key, json::Presence::Defaulted);
}

template <class T>
struct ReplyRecord {
    // The record in object or array form; anything else fails against "struct {name}".
    static json::Result<T> read_json(json::Source& s) {
        T out{};
        auto r = json::read_record(s, out, T::record_description());
        if (!r) return ve_core::unexpected(r.error());
        return out;
    }
    // Null gives none; otherwise the record.
    static json::Result<std::optional<T>> read_json_optional(json::Source& s) {
        std::optional<T> out;
        auto r = OptRec<T>::read(s, out);
        if (!r) return ve_core::unexpected(r.error());
        return out;
    }
    // Null gives none; otherwise an array of records (a null element fails).
    static json::Result<std::optional<std::vector<T>>> read_json_list(json::Source& s) {
        std::optional<std::vector<T>> out;
        auto r = OptList<T>::read(s, out);
        if (!r) return ve_core::unexpected(r.error());
        return out;
    }
    // One whole document: the record, then only whitespace.
    static json::Result<T> from_json_text(std::string_view text) {
        return json::read_document(text, [](json::Reader& r) { return read_json(r); });
    }
    static json::Result<T> from_json_bytes(std::span<const std::uint8_t> bytes) {
        return from_json_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    friend bool operator==(const ReplyRecord&, const ReplyRecord&) = default;
};

}  // namespace ve_brain::providers

// Defines `Type::record_description()` from its name in failure texts and its
// fields in array-form order.
#define VE_BRAIN_REPLY_RECORD(Type, Name, ...)                                          \
    const ::ve_core::json::RecordDescription<Type>& Type::record_description() {        \
        using S = Type;                                                                 \
        static const ::ve_core::json::Field<S> fields[] = {__VA_ARGS__};                \
        static const ::ve_core::json::RecordDescription<S> description{Name, fields};   \
        return description;                                                             \
    }
