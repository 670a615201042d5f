#pragma once
// Writing values of the engine interface into a byte store and reading them back
// with a cursor: big-endian numbers, a byte for a bool, a signed 32-bit length
// before a string's UTF-8 bytes, a signed 32-bit count before a sequence's
// elements, a tag byte (0 absent, 1 present) before an optional value, and a
// record's fields in wire order with nothing between them.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ve_core/expected.hpp"
#include "ve_core/invariant.hpp"
#include "ve_core/utf8.hpp"
#include "ve_ffi/byte_cursor.hpp"
#include "ve_ffi/byte_store.hpp"
#include "ve_ffi/kinds.hpp"
#include "ve_ffi/lift_error.hpp"
#include "ve_ffi/records.hpp"

namespace ve_ffi {

inline constexpr std::size_t max_wire_length = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

template <class T>
void write(ByteStore& out, const T& value);

namespace codec_detail {

inline void write_length(ByteStore& out, std::size_t n, const char* what) {
    // Lengths and counts travel as signed 32-bit numbers; the engine never makes
    // anything longer, so meeting one is a bug.
    VE_INVARIANT(n <= max_wire_length, std::string(what) + " too long to cross the engine interface");
    out.put_u32(static_cast<std::uint32_t>(n));
}

inline void write_floats(ByteStore& out, const Seq<F32>& values) {
    write_length(out, values.size(), "sequence");
    out.make_room(values.size() * 4);
    for (float v : values) out.put_u32(std::bit_cast<std::uint32_t>(v));
}

// A length or count: a signed 32-bit number that must not be negative.
inline bool read_length(ByteCursor& in, std::size_t& n) {
    std::uint32_t raw = 0;
    if (!in.get_be(raw)) return false;
    if (static_cast<std::int32_t>(raw) < 0) return in.fail(LiftError{LiftError::Kind::OutOfRange});
    n = raw;
    return true;
}

// A number at p, which the caller has checked holds sizeof(E) bytes.
template <class E>
E decode_number(const std::uint8_t* p) {
    using Bits = std::conditional_t<sizeof(E) == 4, std::uint32_t, std::uint64_t>;
    Bits raw;
    std::memcpy(&raw, p, sizeof(Bits));
    return std::bit_cast<E>(ByteStore::to_big_endian(raw));
}

inline std::optional<LiftError> check_utf8(std::string_view text) {
    auto fault = ve_core::utf8::validate(text);
    if (!fault) return std::nullopt;
    if (fault->error_len) return LiftError{LiftError::Kind::InvalidUtf8, *fault->error_len, fault->valid_up_to};
    return LiftError{LiftError::Kind::IncompleteUtf8, fault->valid_up_to};
}

}  // namespace codec_detail

template <class T>
void write(ByteStore& out, const T& value) {
    if constexpr (std::is_same_v<T, Bool>) {
        out.put_u8(value ? 1 : 0);
    } else if constexpr (std::is_same_v<T, U32>) {
        out.put_u32(value);
    } else if constexpr (std::is_same_v<T, I64> || std::is_same_v<T, U64>) {
        out.put_u64(static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_same_v<T, F32>) {
        out.put_u32(std::bit_cast<std::uint32_t>(value));
    } else if constexpr (std::is_same_v<T, F64>) {
        out.put_u64(std::bit_cast<std::uint64_t>(value));
    } else if constexpr (std::is_same_v<T, Str>) {
        codec_detail::write_length(out, value.size(), "string");
        out.append(value.data(), value.size());
    } else if constexpr (IsOpt<T>::value) {
        out.put_u8(value.has_value() ? 1 : 0);
        if (value) write(out, *value);
    } else if constexpr (std::is_same_v<T, Seq<F32>>) {
        codec_detail::write_floats(out, value);
    } else if constexpr (IsSeq<T>::value) {
        codec_detail::write_length(out, value.size(), "sequence");
        for (const auto& element : value) write(out, element);
    } else if constexpr (std::is_same_v<T, FfiError>) {
        out.put_u32(static_cast<std::uint32_t>(value.kind));
        write(out, value.message);
    } else {
        static_assert(Record<T>, "not a value kind of the engine interface");
        T::visit(value, [&](const char*, const auto& field) {
            write(out, field);
            return true;
        });
    }
}

// Reads one value of kind T at the cursor. On failure returns false and the
// cursor holds the reason; `out` is then partly filled and must be dropped.
template <class T>
bool read(ByteCursor& in, T& out) {
    if constexpr (std::is_same_v<T, Bool>) {
        const std::uint8_t* p = in.take(1);
        if (p == nullptr) return false;
        if (*p > 1) return in.fail(LiftError{LiftError::Kind::UnexpectedBoolByte});
        out = *p == 1;
        return true;
    } else if constexpr (std::is_same_v<T, U32> || std::is_same_v<T, U64>) {
        return in.get_be(out);
    } else if constexpr (std::is_same_v<T, I64>) {
        std::uint64_t raw = 0;
        if (!in.get_be(raw)) return false;
        out = static_cast<std::int64_t>(raw);
        return true;
    } else if constexpr (std::is_same_v<T, F32>) {
        std::uint32_t raw = 0;
        if (!in.get_be(raw)) return false;
        out = std::bit_cast<float>(raw);
        return true;
    } else if constexpr (std::is_same_v<T, F64>) {
        std::uint64_t raw = 0;
        if (!in.get_be(raw)) return false;
        out = std::bit_cast<double>(raw);
        return true;
    } else if constexpr (std::is_same_v<T, Str>) {
        std::size_t n = 0;
        if (!codec_detail::read_length(in, n)) return false;
        // The length is checked against what remains before anything is allocated.
        const std::uint8_t* p = in.take(n);
        if (p == nullptr) return false;
        std::string_view text(reinterpret_cast<const char*>(p), n);
        if (auto bad = codec_detail::check_utf8(text)) return in.fail(*bad);
        out.assign(text);
        return true;
    } else if constexpr (IsOpt<T>::value) {
        const std::uint8_t* p = in.take(1);
        if (p == nullptr) return false;
        if (*p == 0) {
            out.reset();
            return true;
        }
        if (*p != 1) return in.fail(LiftError{LiftError::Kind::UnexpectedOptionTag});
        return read(in, out.emplace());
    } else if constexpr (IsSeq<T>::value) {
        using E = typename T::value_type;
        std::size_t count = 0;
        if (!codec_detail::read_length(in, count)) return false;
        out.clear();
        // Never reserve more elements than the remaining bytes could hold: a
        // hostile count then fails on the first missing element, cheaply.
        constexpr std::size_t element_floor = min_wire_size<E>();
        std::size_t could_hold = in.remaining() / element_floor;
        out.reserve(count < could_hold ? count : could_hold);
        if constexpr (is_number_kind<E>) {
            if (count <= could_hold) {
                const std::uint8_t* p = in.take(count * sizeof(E));
                for (std::size_t i = 0; i < count; ++i, p += sizeof(E)) out.push_back(codec_detail::decode_number<E>(p));
                return true;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!read(in, out.emplace_back())) return false;
        }
        return true;
    } else {
        static_assert(Record<T>, "not a value kind of the engine interface");
        return T::visit(out, [&](const char*, auto& field) { return read(in, field); });
    }
}

// The bytes of a whole value.
template <class T>
ByteStore lower(const T& value) {
    ByteStore out;
    write(out, value);
    return out;
}

// Reads a whole value from `bytes`, which it must consume exactly.
template <class T>
ve_core::expected<T, LiftError> lift(const std::uint8_t* bytes, std::size_t len) {
    ByteCursor in(bytes, len);
    T value{};
    if (!read(in, value)) return ve_core::unexpected(*in.error());
    if (in.remaining() != 0) return ve_core::unexpected(LiftError{LiftError::Kind::JunkLeft, in.remaining()});
    return value;
}

}  // namespace ve_ffi
