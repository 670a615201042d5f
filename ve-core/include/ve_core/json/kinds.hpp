#pragma once
// Value kinds of record fields: how one member is read and written. Each kind
// has `read(Source&, T&)`, `write(Writer&, const T&)` and `is_empty(const T&)`.
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve_core/json/data_error.hpp"
#include "ve_core/narrow_f32.hpp"
#include "ve_core/json/source.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_core::json {

// Spellings of a unit enumeration, in declaration order:
//   template <> struct EnumNames<TrackKind> { static constexpr std::string_view names[] = {"Video", "Audio"}; };
template <class E>
struct EnumNames;

// Reads a unit variant: a string naming it, or an object whose one key names
// it and whose value is null. Returns the variant's index.
Result<std::size_t> read_unit_variant(Source& s, std::span<const std::string_view> names);

// Index of `name` among `names`, or the unknown-variant error at the name.
Result<std::size_t> match_variant(Source& s, std::string_view name, std::span<const std::string_view> names);

namespace kind {

struct String {
    static Result<void> read(Source& s, std::string& out) { return s.read_string_into(out, "a string"); }
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static bool is_empty(const std::string& v) { return v.empty(); }
};

// A file path held as the bytes of its text; writing fails when not UTF-8.
struct Path {
    static Result<void> read(Source& s, std::string& out) {
        std::string scratch;
        auto v = s.read_string_view(scratch, "path string");
        if (!v) return ve_core::unexpected(v.error());
        out.assign(v->data(), v->size());
        return {};
    }
    static void write(Writer& w, const std::string& v) { w.path(v); }
    static bool is_empty(const std::string& v) { return v.empty(); }
};

struct Bool {
    static Result<void> read(Source& s, bool& out) {
        auto v = s.read_bool("a boolean");
        if (!v) return ve_core::unexpected(v.error());
        out = *v;
        return {};
    }
    static void write(Writer& w, bool v) { w.boolean(v); }
    static bool is_empty(bool) { return false; }
};

// A number the model needs finite: writing a non-finite value fails.
struct F64 {
    static Result<void> read(Source& s, double& out) {
        auto v = s.read_f64("f64");
        if (!v) return ve_core::unexpected(v.error());
        out = *v;
        return {};
    }
    static void write(Writer& w, double v) { w.required_f64(v); }
    static bool is_empty(double) { return false; }
};

// 32-bit floats of stored documents: a magnitude beyond the 32-bit range is
// clamped to the largest finite value, so that a read value can be written.
struct F32 {
    static Result<void> read(Source& s, float& out) {
        auto v = s.read_f32("f32");
        if (!v) return ve_core::unexpected(v.error());
        // Text holds no infinity: one here is a magnitude beyond the 32-bit range.
        out = std::isinf(*v) ? narrow_f32(std::copysign(DBL_MAX, static_cast<double>(*v))) : *v;
        return {};
    }
    static void write(Writer& w, float v) { w.required_f32(v); }
    static bool is_empty(float) { return false; }
};

// 32-bit floats of service replies: the reader's value as it is, a magnitude
// beyond the 32-bit range held as infinity (replies are not stored documents).
struct PlainF32 {
    static Result<void> read(Source& s, float& out) {
        auto v = s.read_f32("f32");
        if (!v) return ve_core::unexpected(v.error());
        out = *v;
        return {};
    }
    static void write(Writer& w, float v) { w.f32(v); }
    static bool is_empty(float) { return false; }
};

// A 32-bit float written `null` when not finite (inside an optional value,
// which then reads back absent).
struct F32OrNull {
    static Result<void> read(Source& s, float& out) { return F32::read(s, out); }
    static void write(Writer& w, float v) { w.f32(v); }
    static bool is_empty(float) { return false; }
};

template <class T, std::uint64_t Max, const char* Word>
struct Unsigned {
    static Result<void> read(Source& s, T& out) {
        auto v = s.read_unsigned(Max, Word);
        if (!v) return ve_core::unexpected(v.error());
        out = static_cast<T>(*v);
        return {};
    }
    static void write(Writer& w, T v) { w.u64(v); }
    static bool is_empty(T) { return false; }
};

inline constexpr char u8_word[] = "u8";
inline constexpr char u16_word[] = "u16";
inline constexpr char u32_word[] = "u32";
inline constexpr char u64_word[] = "u64";
inline constexpr char usize_word[] = "usize";
using U8 = Unsigned<std::uint8_t, 0xFF, u8_word>;
using U16 = Unsigned<std::uint16_t, 0xFFFF, u16_word>;
using U32 = Unsigned<std::uint32_t, 0xFFFF'FFFF, u32_word>;
using U64 = Unsigned<std::uint64_t, UINT64_MAX, u64_word>;
using Usize = Unsigned<std::uint64_t, UINT64_MAX, usize_word>;

template <class T, std::int64_t Min, std::int64_t Max, const char* Word>
struct Signed {
    static Result<void> read(Source& s, T& out) {
        auto v = s.read_signed(Min, Max, Word);
        if (!v) return ve_core::unexpected(v.error());
        out = static_cast<T>(*v);
        return {};
    }
    static void write(Writer& w, T v) { w.i64(v); }
    static bool is_empty(T) { return false; }
};

inline constexpr char i32_word[] = "i32";
using I32 = Signed<std::int32_t, INT32_MIN, INT32_MAX, i32_word>;

struct I128 {
    static Result<void> read(Source& s, __int128& out) {
        auto v = s.read_i128();
        if (!v) return ve_core::unexpected(v.error());
        out = *v;
        return {};
    }
    static void write(Writer& w, __int128 v) { w.i128(v); }
    static bool is_empty(__int128) { return false; }
};

// T-or-none: null (or an absent key, by the field's presence) gives none.
template <class K>
struct Optional {
    template <class T>
    static Result<void> read(Source& s, std::optional<T>& out) {
        auto is_null = s.read_null();
        if (!is_null) return ve_core::unexpected(is_null.error());
        if (*is_null) {
            out.reset();
            return {};
        }
        T value{};
        auto r = K::read(s, value);
        if (!r) return r;
        out = std::move(value);
        return {};
    }
    template <class T>
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) {
            K::write(w, *v);
        } else {
            w.null();
        }
    }
    template <class T>
    static bool is_empty(const std::optional<T>& v) {
        return !v.has_value();
    }
};

template <class K>
struct List {
    template <class T>
    static Result<void> read(Source& s, std::vector<T>& out) {
        auto r = s.begin_array("a sequence");
        if (!r) return r;
        out.clear();
        out.reserve(s.element_count_hint());
        bool first = true;
        for (;;) {
            auto more = s.next_element(first);
            if (!more) return ve_core::unexpected(more.error());
            if (!*more) break;
            out.emplace_back();
            auto e = K::read(s, out.back());
            if (!e) return e;
        }
        return s.end_array();
    }
    template <class T>
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& e : v) K::write(w, e);
        w.end_array();
    }
    template <class T>
    static bool is_empty(const std::vector<T>& v) {
        return v.empty();
    }
};

// A fixed-size tuple of N values of one kind, as an array of exactly N.
template <class K, std::size_t N, const char* Word>
struct Tuple {
    template <class Array>
    static Result<void> read(Source& s, Array& out) {
        auto r = s.begin_array(Word);
        if (!r) return r;
        bool first = true;
        for (std::size_t i = 0; i < N; ++i) {
            auto more = s.next_element(first);
            if (!more) return ve_core::unexpected(more.error());
            if (!*more) return ve_core::unexpected(s.error_here(invalid_length_message(i, Word), ErrorKind::Data));
            auto e = K::read(s, element(out, i));
            if (!e) return e;
        }
        return s.end_array();
    }
    template <class Array>
    static void write(Writer& w, const Array& v) {
        w.begin_array();
        for (std::size_t i = 0; i < N; ++i) K::write(w, element(v, i));
        w.end_array();
    }
    template <class Array>
    static bool is_empty(const Array&) {
        return false;
    }

private:
    template <class A>
    static auto& element(A& a, std::size_t i) {
        if constexpr (requires { a.first; }) {
            return i == 0 ? a.first : a.second;
        } else {
            return a[i];
        }
    }
};

inline constexpr char pair_word[] = "a tuple of size 2";
inline constexpr char colour_word[] = "an array of length 4";
template <class K>
using Pair = Tuple<K, 2, pair_word>;
using Rgba = Tuple<U8, 4, colour_word>;

// A map with text keys; a repeated key keeps the later value. Written in the
// map's order, which for std::map is byte-wise by key.
template <class K>
struct Map {
    template <class M>
    static Result<void> read(Source& s, M& out) {
        auto r = s.begin_object("a map");
        if (!r) return r;
        out.clear();
        bool first = true;
        std::string scratch;
        for (;;) {
            auto key = s.next_key(first, scratch);
            if (!key) return ve_core::unexpected(key.error());
            if (!*key) break;
            std::string name(**key);
            auto colon = s.expect_colon();
            if (!colon) return colon;
            typename M::mapped_type value{};
            auto v = K::read(s, value);
            if (!v) return v;
            out.insert_or_assign(std::move(name), std::move(value));
        }
        return s.end_object();
    }
    template <class M>
    static void write(Writer& w, const M& v) {
        w.begin_object();
        for (const auto& [k, e] : v) {
            w.key(k);
            K::write(w, e);
        }
        w.end_object();
    }
    template <class M>
    static bool is_empty(const M& v) {
        return v.empty();
    }
};

// Any JSON value, kept whole (null included).
struct JsonValue {
    static Result<void> read(Source& s, Value& out) { return s.read_free_value(out); }
    static void write(Writer& w, const Value& v) { w.value(v); }
    static bool is_empty(const Value&) { return false; }
};

template <class E>
struct Enum {
    static Result<void> read(Source& s, E& out) {
        auto i = read_unit_variant(s, EnumNames<E>::names);
        if (!i) return ve_core::unexpected(i.error());
        out = static_cast<E>(*i);
        return {};
    }
    static void write(Writer& w, E v) { w.string(EnumNames<E>::names[static_cast<std::size_t>(v)]); }
    static bool is_empty(E) { return false; }
};

}  // namespace kind

// The spelling of a unit enumeration value.
template <class E>
constexpr std::string_view enum_name(E v) {
    return EnumNames<E>::names[static_cast<std::size_t>(v)];
}

}  // namespace ve_core::json
