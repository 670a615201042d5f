#pragma once
// One converter per kind of value that crosses the engine interface: `lift` and
// `lower` between the application's value and its C form, `read` and `write`
// inside a buffer. Every buffer-carried kind (optionals, sequences, records,
// FfiError) shares one lift and one lower.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "kestrova/ve_ffi/binding_internal_error.hpp"
#include "kestrova/ve_ffi/call_frame.hpp"
#include "kestrova/ve_ffi/ffi_error.hpp"
#include "kestrova/ve_ffi/kinds.hpp"
#include "kestrova/ve_ffi/reader.hpp"
#include "kestrova/ve_ffi/records.hpp"
#include "kestrova/ve_ffi/value_codec.hpp"
#include "kestrova/ve_ffi/writer.hpp"
#include "ve_core/expected.hpp"
#include "ve_ffi/reelcore.h"

namespace kestrova::ve_ffi {

// Numbers passed by value: the C form is the value itself.
template <class T>
struct FfiConverterPrimitive {
    using HostType = T;
    using FfiType = T;
    static T lift(T value) { return value; }
    static T lower(T value) { return value; }
    static bool read(Reader& in, T& out) { return read_value(in, out); }
    static void write(T value, Writer& out) { write_value(out, value); }
};

using FfiConverterUInt32 = FfiConverterPrimitive<U32>;
using FfiConverterUInt64 = FfiConverterPrimitive<U64>;
using FfiConverterInt64 = FfiConverterPrimitive<I64>;
using FfiConverterFloat = FfiConverterPrimitive<F32>;
using FfiConverterDouble = FfiConverterPrimitive<F64>;

// A boolean crosses as a signed byte; inside a buffer any non-zero byte is true.
struct FfiConverterBool {
    using HostType = bool;
    using FfiType = std::int8_t;
    static bool lift(std::int8_t value) { return value != 0; }
    static std::int8_t lower(bool value) { return value ? 1 : 0; }
    static bool read(Reader& in, bool& out) { return read_value(in, out); }
    static void write(bool value, Writer& out) { write_value(out, value); }
};

// A string on its own is raw UTF-8 filling its buffer; inside a buffer it has a
// length prefix.
struct FfiConverterString {
    using HostType = std::string;
    using FfiType = ByteBuffer;
    static ve_core::expected<std::string, BindingInternalError> lift(ByteBuffer buffer) {
        return lift_top_level_string(buffer);
    }
    static ByteBuffer lower(std::string_view text) { return lower_top_level_string(text); }
    static bool read(Reader& in, std::string& out) { return read_value(in, out); }
    static void write(const std::string& value, Writer& out) { write_value(out, value); }
};

// Every value carried in a buffer: the one lift (read the whole buffer, which
// must hold exactly one value, then release it) and the one lower (write, then
// copy into engine memory).
template <class T>
struct FfiConverterByteBuffer {
    using HostType = T;
    using FfiType = ByteBuffer;

    static bool read(Reader& in, T& out) { return read_value(in, out); }
    static void write(const T& value, Writer& out) { write_value(out, value); }

    // The buffer is released once whatever the outcome.
    static ve_core::expected<T, BindingInternalError> lift(ByteBuffer buffer) {
        OwnedBuffer owner(buffer);
        if (!owner.readable()) {
            return ve_core::unexpected(BindingInternalError{BindingInternalError::Kind::bufferOverflow, {}});
        }
        return lift_bytes<T>(owner.view());
    }

    static ByteBuffer lower(const T& value) {
        Writer out = lower_bytes(value);
        return buffer_from_bytes(out.bytes());
    }
};

struct FfiConverterOptionString : FfiConverterByteBuffer<Opt<Str>> {};
struct FfiConverterSequenceString : FfiConverterByteBuffer<Seq<Str>> {};
struct FfiConverterSequenceFloat : FfiConverterByteBuffer<Seq<F32>> {};
struct FfiConverterOptionTypeFfiTimeline : FfiConverterByteBuffer<Opt<FfiTimeline>> {};
struct FfiConverterTypeFfiError : FfiConverterByteBuffer<FfiError> {};

inline ve_core::expected<FfiError, BindingInternalError> FfiConverterTypeFfiError_lift(ByteBuffer buffer) {
    return FfiConverterTypeFfiError::lift(buffer);
}

#define KESTROVA_RECORD_CONVERTERS(R)                                                                \
    struct FfiConverterType##R : FfiConverterByteBuffer<R> {};                                       \
    struct FfiConverterSequenceType##R : FfiConverterByteBuffer<Seq<R>> {};                          \
    inline ve_core::expected<R, BindingInternalError> FfiConverterType##R##_lift(ByteBuffer buffer) { \
        return FfiConverterType##R::lift(buffer);                                                    \
    }                                                                                                \
    inline ByteBuffer FfiConverterType##R##_lower(const R& value) { return FfiConverterType##R::lower(value); }
VE_FFI_RECORDS(KESTROVA_RECORD_CONVERTERS)
#undef KESTROVA_RECORD_CONVERTERS

// The converter of a kind as the wrappers use it.
template <class K>
using FfiConverterFor = std::conditional_t<std::is_same_v<K, Str>, FfiConverterString, FfiConverterByteBuffer<K>>;

}  // namespace kestrova::ve_ffi
