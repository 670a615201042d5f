#pragma once
// Records described once, by a table: the record's name for error texts and
// its fields in declaration order, each with its key, value kind, member and
// presence. The object-form reader, the array-form reader and the writer all
// come from that table.
//
//   constexpr Field<Marker> marker_fields[] = {
//       field<Marker, &Marker::id, kind::String>("id"),
//       field<Marker, &Marker::comment, kind::Optional<kind::String>>("comment", Presence::Optional),
//   };
//   constexpr RecordDescription<Marker> marker_record{"Marker", marker_fields};
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ve_core/json/data_error.hpp"
#include "ve_core/json/source.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_core::json {

// What an absent key, or an array that ends early, does to a field.
enum class Presence {
    Required,           // absent key: "missing field"; the array element is needed
    Optional,           // absent key: none; the array element is needed (null gives none)
    Defaulted,          // absent key or missing trailing element: the default
    OptionalDefaulted,  // absent key or missing trailing element: none
};

// When the writer emits a field.
enum class WriteRule {
    Always,
    OmitWhenAbsent,  // an optional value left out when it holds nothing
    OmitWhenEmpty,   // a value left out when it equals its empty form
    Never,
};

template <class T>
struct Field {
    std::string_view key;
    std::string_view alias;  // a second key that fills the same field (empty: none)
    Presence presence = Presence::Required;
    WriteRule write_rule = WriteRule::Always;
    Result<void> (*read)(Source&, T&) = nullptr;
    void (*write)(Writer&, const T&) = nullptr;
    void (*set_default)(T&) = nullptr;
    bool (*is_empty)(const T&) = nullptr;
};

template <class T>
struct RecordDescription {
    std::string_view name;  // "Project": "struct Project", "struct Project with 6 elements"
    std::span<const Field<T>> fields;

    std::string type_text() const { return "struct " + std::string(name); }
    std::string length_text() const {
        return "struct " + std::string(name) + " with " + std::to_string(fields.size()) +
               (fields.size() == 1 ? " element" : " elements");
    }
};

// A field from a member pointer and a value kind (see kinds.hpp). The default
// of a defaulted field is the member's value-initialised form unless
// `Default` (a function filling the member) is given.
template <class T, auto Member, class Kind, auto Default = nullptr>
constexpr Field<T> field(std::string_view key, Presence presence = Presence::Required,
                         WriteRule rule = WriteRule::Always) {
    Field<T> f;
    f.key = key;
    f.presence = presence;
    f.write_rule = rule;
    f.read = [](Source& s, T& t) -> Result<void> { return Kind::read(s, t.*Member); };
    f.write = [](Writer& w, const T& t) { Kind::write(w, t.*Member); };
    f.set_default = [](T& t) {
        if constexpr (std::is_same_v<decltype(Default), std::nullptr_t>) {
            t.*Member = {};
        } else {
            Default(t.*Member);
        }
    };
    f.is_empty = [](const T& t) { return Kind::is_empty(t.*Member); };
    return f;
}

// The same field answering to a second key as well.
template <class T>
constexpr Field<T> with_alias(Field<T> f, std::string_view alias) {
    f.alias = alias;
    return f;
}

// The 0-based declared position of the field that `key` names (by its own key
// or its alias), or the field count for any other key, which readers skip.
// Bytes are compared exactly: no case folding, trimming or UTF-8 check.
template <class T>
std::size_t field_position(const RecordDescription<T>& d, std::string_view key) {
    for (std::size_t i = 0; i < d.fields.size(); ++i) {
        const auto& f = d.fields[i];
        if (f.key.size() == key.size() && f.key == key) return i;
        if (!f.alias.empty() && f.alias.size() == key.size() && f.alias == key) return i;
    }
    return d.fields.size();
}

// Reads a record in object or array form into `out`.
template <class T>
Result<void> read_record(Source& s, T& out, const RecordDescription<T>& d) {
    int c = s.peek();
    if (c == '{') {
        auto r = s.begin_object("");
        if (!r) return r;
        std::uint64_t seen = 0;
        bool first = true;
        std::string scratch;
        for (;;) {
            auto key = s.next_key(first, scratch);
            if (!key) return ve_core::unexpected(key.error());
            if (!*key) break;
            const std::size_t i = field_position(d, **key);
            if (i == d.fields.size()) {
                auto colon = s.expect_colon();
                if (!colon) return colon;
                auto skipped = s.skip_value();
                if (!skipped) return skipped;
                continue;
            }
            // A field filled twice (through its key and its alias) is named by its own key.
            if (seen & (std::uint64_t{1} << i)) {
                return ve_core::unexpected(s.error_at_last_key(duplicate_field_message(d.fields[i].key)));
            }
            seen |= std::uint64_t{1} << i;
            auto colon = s.expect_colon();
            if (!colon) return colon;
            auto value = d.fields[i].read(s, out);
            if (!value) return value;
        }
        for (std::size_t i = 0; i < d.fields.size(); ++i) {
            if (seen & (std::uint64_t{1} << i)) continue;
            const auto& f = d.fields[i];
            if (f.presence == Presence::Required) {
                return ve_core::unexpected(s.error_here(missing_field_message(f.key), ErrorKind::Data));
            }
            f.set_default(out);
        }
        return s.end_object();
    }
    if (c == '[') {
        auto r = s.begin_array("");
        if (!r) return r;
        bool first = true;
        for (std::size_t i = 0; i < d.fields.size(); ++i) {
            auto more = s.next_element(first);
            if (!more) return ve_core::unexpected(more.error());
            if (!*more) {
                // The array ended: defaulted fields take their defaults, and the
                // first other field names the length.
                for (std::size_t j = i; j < d.fields.size(); ++j) {
                    const auto& f = d.fields[j];
                    if (f.presence == Presence::Required || f.presence == Presence::Optional) {
                        return ve_core::unexpected(
                            s.error_here(invalid_length_message(j, d.length_text()), ErrorKind::Data));
                    }
                    f.set_default(out);
                }
                break;
            }
            auto value = d.fields[i].read(s, out);
            if (!value) return value;
        }
        return s.end_array();
    }
    return ve_core::unexpected(s.invalid_type(d.type_text()));
}

template <class T>
void write_record(Writer& w, const T& value, const RecordDescription<T>& d) {
    w.begin_object();
    for (const auto& f : d.fields) {
        if (f.write_rule == WriteRule::Never) continue;
        if (f.write_rule != WriteRule::Always && f.is_empty(value)) continue;
        w.key(f.key);
        f.write(w, value);
    }
    w.end_object();
}

// Appends the record's JSON to `out`. On failure `out` is left as it was and the
// writer's error is returned.
template <class T>
Result<void> append_record(std::string& out, Layout layout, const T& value, const RecordDescription<T>& d) {
    const std::size_t mark = out.size();
    Writer w(layout, std::move(out), Writer::Append{});
    write_record(w, value, d);
    if (!w.failed()) {
        out = std::move(w).take();
        return {};
    }
    auto failure = std::move(w).finish();  // moves only the error out; the text stays
    out = std::move(w).take();
    out.resize(mark);
    return ve_core::unexpected(std::move(failure.error()));
}

// A record kind over a description; `Describe` is a function returning it.
template <class T, const RecordDescription<T>& (*Describe)()>
struct RecordKind {
    static Result<void> read(Source& s, T& out) { return read_record(s, out, Describe()); }
    static void write(Writer& w, const T& v) { write_record(w, v, Describe()); }
    static bool is_empty(const T&) { return false; }
};

}  // namespace ve_core::json
