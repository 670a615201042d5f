#pragma once
// Value kinds the per-user and project-folder records need beyond the shared
// ones, and the helper that takes a field's default from a fresh record.
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "ve_core/json/kinds.hpp"
#include "ve_core/json/reader.hpp"
#include "ve_core/json/record.hpp"
#include "ve_core/json/timestamp.hpp"
#include "ve_core/json/value.hpp"

namespace ve_project::records {

namespace json = ve_core::json;
namespace k = ve_core::json::kind;
using json::Presence;
using json::RecordDescription;
using json::WriteRule;

template <class T, std::int64_t Min, std::int64_t Max, const char* Word>
struct Signed {
    static json::Result<void> read(json::Source& s, T& out) {
        auto v = s.read_signed(Min, Max, Word);
        if (!v) return ve_core::unexpected(v.error());
        out = static_cast<T>(*v);
        return {};
    }
    static void write(json::Writer& w, T v) { w.i64(v); }
    static bool is_empty(T) { return false; }
};

inline constexpr char i32_word[] = "i32";
inline constexpr char i64_word[] = "i64";
using I32 = Signed<std::int32_t, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                   i32_word>;
using I64 = Signed<std::int64_t, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                   i64_word>;

// A UTC date and time as RFC 3339 text; any offset is read and turned into UTC.
struct TimestampKind {
    static json::Result<void> read(json::Source& s, json::Timestamp& out) {
        std::string scratch;
        auto text = s.read_string_view(scratch, "an RFC 3339 formatted date and time string");
        if (!text) return ve_core::unexpected(text.error());
        auto t = json::parse_timestamp(*text);
        if (!t) return ve_core::unexpected(s.error_at_last_value(std::string(json::timestamp_error_text(t.error()))));
        out = *t;
        return {};
    }
    static void write(json::Writer& w, const json::Timestamp& v) { w.timestamp(v); }
    static bool is_empty(const json::Timestamp&) { return false; }
};

// Any JSON value, objects held with sorted keys.
struct FreeValue {
    static json::Result<void> read(json::Source& s, json::Value& out) {
        auto v = json::read_value(s);
        if (!v) return ve_core::unexpected(v.error());
        out = std::move(*v);
        return {};
    }
    static void write(json::Writer& w, const json::Value& v) { w.value(v); }
    static bool is_empty(const json::Value& v) { return v.is_null(); }
};

// A 64-bit float written `null` when not finite (inside an optional value,
// which then reads back absent).
struct F64OrNull {
    static json::Result<void> read(json::Source& s, double& out) { return k::F64::read(s, out); }
    static void write(json::Writer& w, double v) { w.f64(v); }
    static bool is_empty(double) { return false; }
};

inline constexpr char pixel_pair_word[] = "a tuple of size 2";
// Width, then height.
using PixelPair = k::Tuple<k::U32, 2, pixel_pair_word>;

// The value a fresh record holds in the member: the one place each default
// is written down is the record's own member initialiser.
template <class T, auto Member>
void fresh_value(std::remove_cvref_t<decltype(std::declval<T&>().*Member)>& out) {
    static const T fresh{};
    out = fresh.*Member;
}

// A field whose missing key takes the fresh record's value.
template <class T, auto Member, class Kind>
constexpr json::Field<T> defaulted(std::string_view key) {
    return json::field<T, Member, Kind, &fresh_value<T, Member>>(key, Presence::Defaulted);
}

}  // namespace ve_project::records

namespace ve_project::records {

// A whole document holding one record (only whitespace around it).
template <class T>
json::Result<T> read_document_record(std::string_view text, const RecordDescription<T>& d) {
    return json::read_document(text, [&d](json::Reader& r) -> json::Result<T> {
        T value{};
        auto read = json::read_record(r, value, d);
        if (!read) return ve_core::unexpected(read.error());
        return value;
    });
}

template <class T>
json::Result<std::string> write_document_record(const T& value, const RecordDescription<T>& d, json::Layout layout,
                                                std::size_t reserve) {
    json::Writer w(layout);
    w.reserve(reserve);
    json::write_record(w, value, d);
    return std::move(w).finish();
}

}  // namespace ve_project::records
