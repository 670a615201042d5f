#pragma once
// Reading and writing values inside buffers: big-endian numbers and float bit
// patterns, a byte for a boolean (any non-zero byte reads as true), a signed
// 32-bit length before a string's UTF-8 bytes, a signed 32-bit count before a
// sequence's elements, a tag byte before an optional value, a record's fields in
// order, and FfiError as its variant index and message.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "kestrova/ve_ffi/binding_internal_error.hpp"
#include "kestrova/ve_ffi/ffi_error.hpp"
#include "kestrova/ve_ffi/kinds.hpp"
#include "kestrova/ve_ffi/reader.hpp"
#include "kestrova/ve_ffi/records.hpp"
#include "kestrova/ve_ffi/writer.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/utf8.hpp"
#include "ve_ffi/codec.hpp"

namespace kestrova::ve_ffi {

namespace codec_detail {

// A length or count: negative ones cannot describe anything that fits.
inline bool read_count(Reader& in, std::size_t& n) {
    std::int32_t raw = 0;
    if (!in.read_int(raw)) return false;
    if (raw < 0) return in.fail(BindingInternalError::Kind::bufferOverflow);
    n = static_cast<std::size_t>(raw);
    return true;
}

template <class E>
E decode_number(const std::uint8_t* p) {
    using Bits = std::conditional_t<sizeof(E) == 4, std::uint32_t, std::uint64_t>;
    Bits raw;
    std::memcpy(&raw, p, sizeof(Bits));
    return std::bit_cast<E>(::ve_ffi::ByteStore::to_big_endian(raw));
}

}  // namespace codec_detail

// Reads one value of kind T. On failure returns false, the reader keeps the
// reason, and `out` is partly filled and must be dropped.
template <class T>
bool read_value(Reader& in, T& out) {
    if constexpr (std::is_same_v<T, Bool>) {
        const std::uint8_t* p = in.take(1);
        if (p == nullptr) return false;
        out = *p != 0;
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        return in.read_int(out);
    } else if constexpr (std::is_floating_point_v<T>) {
        const std::uint8_t* p = in.take(sizeof(T));
        if (p == nullptr) return false;
        out = codec_detail::decode_number<T>(p);
        return true;
    } else if constexpr (std::is_same_v<T, Str>) {
        std::size_t n = 0;
        if (!codec_detail::read_count(in, n)) return false;
        const std::uint8_t* p = in.take(n);
        if (p == nullptr) return false;
        std::string_view text(reinterpret_cast<const char*>(p), n);
        if (!ve_core::utf8::is_valid(text)) return in.fail(BindingInternalError::Kind::invalidUtf8);
        out.assign(text);
        return true;
    } else if constexpr (IsOpt<T>::value) {
        const std::uint8_t* p = in.take(1);
        if (p == nullptr) return false;
        if (*p == 0) {
            out.reset();
            return true;
        }
        if (*p != 1) return in.fail(BindingInternalError::Kind::unexpectedOptionalTag);
        return read_value(in, out.emplace());
    } else if constexpr (IsSeq<T>::value) {
        using E = typename T::value_type;
        std::size_t count = 0;
        if (!codec_detail::read_count(in, count)) return false;
        out.clear();
        // Reserve no more than the remaining bytes could hold, so a hostile
        // count fails at its first missing element without a large allocation.
        constexpr std::size_t smallest = ::ve_ffi::min_wire_size<E>() > 0 ? ::ve_ffi::min_wire_size<E>() : 1;
        std::size_t could_hold = in.remaining() / smallest;
        if constexpr (std::is_floating_point_v<E>) {
            if (count > could_hold) return in.fail(BindingInternalError::Kind::bufferOverflow);
            const std::uint8_t* p = in.take(count * sizeof(E));
            out.resize(count);
            for (std::size_t i = 0; i < count; ++i) out[i] = codec_detail::decode_number<E>(p + i * sizeof(E));
            return true;
        } else {
            out.reserve(count < could_hold ? count : could_hold);
            for (std::size_t i = 0; i < count; ++i) {
                if (!read_value(in, out.emplace_back())) return false;
            }
            return true;
        }
    } else if constexpr (std::is_same_v<T, FfiError>) {
        std::int32_t index = 0;
        if (!in.read_int(index)) return false;
        if (index != 1 && index != 2) return in.fail(BindingInternalError::Kind::unexpectedEnumCase);
        out.kind = static_cast<FfiError::Kind>(index);
        return read_value(in, out.message);
    } else {
        static_assert(Record<T>, "not a value kind of the engine interface");
        return T::visit(out, [&](const char*, auto& field) { return read_value(in, field); });
    }
}

// Appends one value of kind T: booleans as 1 or 0, everything else through the
// engine's writer.
template <class T>
void write_value(Writer& out, const T& value) {
    if constexpr (std::is_same_v<T, FfiError>) {
        out.write_int(static_cast<std::int32_t>(value.kind));
        ::ve_ffi::write(out.store(), value.message);
    } else {
        ::ve_ffi::write(out.store(), value);
    }
}

// Reads a whole value from `bytes`, which it must consume exactly.
template <class T>
ve_core::expected<T, BindingInternalError> lift_bytes(std::span<const std::uint8_t> bytes) {
    Reader in(bytes.data(), bytes.size());
    T value{};
    if (!read_value(in, value)) return ve_core::unexpected(BindingInternalError{in.error(), {}});
    if (in.remaining() != 0) return ve_core::unexpected(BindingInternalError{BindingInternalError::Kind::incompleteData, {}});
    return value;
}

// The bytes of a whole value.
template <class T>
Writer lower_bytes(const T& value) {
    Writer out;
    write_value(out, value);
    return out;
}

}  // namespace kestrova::ve_ffi
