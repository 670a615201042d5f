#pragma once
// Helpers for calling the engine's C interface from tests.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ve_ffi/codec.hpp"
#include "ve_ffi/entry_path.hpp"
#include "ve_ffi/reelcore.h"
#include "ve_ffi/records.hpp"
#include "ve_ffi/settings_defaults.hpp"

namespace ve_ffi::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The settings a user has before changing any.
inline FfiSettings default_settings() {
    FfiSettings s;
    fill_default_settings(s);
    return s;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An argument buffer made the way a client makes it.
inline ByteBuffer arg(const Bytes& bytes) {
    CallStatus unused{};
    return ve_ffi_bytebuffer_from_bytes(ByteSpan{static_cast<std::int32_t>(bytes.size()), bytes.data()}, &unused);
}
inline ByteBuffer arg(std::string_view text) { return arg(bytes_of(text)); }

template <class T>
ByteBuffer arg_value(const T& value) {
    auto store = lower(value);
    return arg(Bytes(store.data(), store.data() + store.size()));
}

// The bytes of an engine buffer, which is freed.
inline Bytes take(ByteBuffer buf) {
    Bytes out(buf.data, buf.data + buf.len);
    CallStatus unused{};
    ve_ffi_bytebuffer_free(buf, &unused);
    return out;
}
inline std::string take_text(ByteBuffer buf) {
    auto b = take(buf);
    return std::string(b.begin(), b.end());
}

template <class T>
Bytes lowered(const T& value) {
    auto store = lower(value);
    return Bytes(store.data(), store.data() + store.size());
}

inline Bytes be32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
inline Bytes wire_string(std::string_view s) { return concat({be32(std::uint32_t(s.size())), bytes_of(s)}); }

inline bool is_all_zero(const ByteBuffer& b) { return b.capacity == 0 && b.len == 0 && b.data == nullptr; }

// What a call ended with: the status code, the error bytes and the result bytes
// (all buffers freed).
struct Outcome {
    int code = 0;
    Bytes error;
    Bytes result;
    bool result_empty = true;
    std::string error_text() const { return std::string(error.begin(), error.end()); }
};

// A C argument that reads as the empty value of kind K.
template <class K>
CArg<K> empty_c_arg() {
    if constexpr (std::is_same_v<K, Bool>) {
        return 0;
    } else if constexpr (std::is_same_v<K, F64>) {
        return 0.0;
    } else if constexpr (std::is_same_v<K, Str>) {
        return ByteBuffer{};
    } else {
        return arg_value(K{});
    }
}

// Calls an entry point with empty values for every argument.
template <class Op, class Fn, class Args = typename Op::Args>
struct CallWithEmpty;
template <class Op, class Fn, class... A>
struct CallWithEmpty<Op, Fn, std::tuple<A...>> {
    static Outcome run(Fn* fn) {
        CallStatus status{};
        Outcome out;
        if constexpr (std::is_void_v<typename Op::Result>) {
            fn(empty_c_arg<A>()..., &status);
        } else {
            ByteBuffer result = fn(empty_c_arg<A>()..., &status);
            out.result_empty = is_all_zero(result);
            out.result = take(result);
        }
        out.code = status.code;
        out.error = take(status.error_buf);
        return out;
    }
};

// The FfiError of a status-1 outcome, read from its error bytes.
inline FfiError error_of(const Outcome& out) {
    const auto& b = out.error;
    auto be32_at = [&](std::size_t i) {
        return (std::uint32_t(b[i]) << 24) | (std::uint32_t(b[i + 1]) << 16) | (std::uint32_t(b[i + 2]) << 8) |
               std::uint32_t(b[i + 3]);
    };
    if (b.size() < 8 || b.size() != 8 + be32_at(4)) return FfiError::io("<unreadable error buffer>");
    return FfiError{static_cast<FfiError::Kind>(be32_at(0)), std::string(b.begin() + 8, b.end())};
}

template <class T>
T result_of(const Outcome& out) {
    auto v = lift<T>(out.result.data(), out.result.size());
    if (!v.has_value()) throw std::runtime_error("unreadable result buffer");
    return *v;
}

template <class Fn, class... A>
Outcome call_returning(Fn* fn, A... args) {
    CallStatus status{};
    Outcome out;
    ByteBuffer result = fn(args..., &status);
    out.result_empty = is_all_zero(result);
    out.result = take(result);
    out.code = status.code;
    out.error = take(status.error_buf);
    return out;
}

template <class Fn, class... A>
Outcome call_void(Fn* fn, A... args) {
    CallStatus status{};
    Outcome out;
    fn(args..., &status);
    out.code = status.code;
    out.error = take(status.error_buf);
    return out;
}

}  // namespace ve_ffi::test
