#pragma once
// The path every exported operation follows around its body, written once:
// a debug record when debug records are admitted, the arguments read in order
// (status 2 at the first that cannot be read, every argument buffer released),
// the body run on the calling thread, the result written, an FfiError put in the
// status with code 1, and any exception caught with code 2. Nothing else crosses
// the boundary; a successful call never writes the status.
#include <spdlog/logger.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ve_core/expected.hpp"
#include "ve_ffi/body_table.hpp"
#include "ve_ffi/byte_buffer.hpp"
#include "ve_ffi/codec.hpp"
#include "ve_ffi/kinds.hpp"
#include "ve_ffi/lift_error.hpp"
#include "ve_ffi/reelcore.h"
#include "ve_ffi/records.hpp"

namespace ve_ffi {

// The C form of an argument of kind K, and of a result of kind R.
template <class K>
using CArg = std::conditional_t<std::is_same_v<K, Bool>, std::int8_t,
                                std::conditional_t<std::is_same_v<K, F64>, double, ByteBuffer>>;
template <class R>
using CResult = std::conditional_t<std::is_void_v<R>, void, ByteBuffer>;

template <class Op, class Args = typename Op::Args>
struct CFunctionOf;
template <class Op, class... A>
struct CFunctionOf<Op, std::tuple<A...>> {
    using type = CResult<typename Op::Result>(CArg<A>..., CallStatus*) noexcept;
};
// The C function type the table gives an operation's entry point.
template <class Op>
using CFunction = typename CFunctionOf<Op>::type;

spdlog::logger& ffi_logger();

namespace entry_detail {

void log_call(const spdlog::source_loc& where, std::string_view op);
void report_conversion_failure(CallStatus* status, std::string_view arg, const LiftError& error) noexcept;
// `text` empty-optional: the failure carried no text.
void report_panic(CallStatus* status, std::string_view op, std::optional<std::string_view> text) noexcept;
void report_error(CallStatus* status, const FfiError& error) noexcept;

// Argument readers. Each takes the argument's buffer over and releases it,
// whether reading succeeds or not; a buffer that breaks the ByteBuffer
// invariants is neither read nor released.
ve_core::expected<void, LiftError> lift_argument(ByteBuffer buf, Str& out);
ve_core::expected<void, LiftError> lift_argument(std::int8_t raw, Bool& out);
inline ve_core::expected<void, LiftError> lift_argument(double raw, F64& out) {
    out = raw;
    return {};
}

struct ReleaseOnExit {
    ByteBuffer buf;
    ~ReleaseOnExit() { release_buffer(buf); }
};

// Where the first NUL byte is in any string of a value, records, sequences and
// optional values walked: a path or name inside a record reaches the system as a
// C string just as a string argument does.
template <class T>
std::optional<std::size_t> first_nul_in_strings(const T& value) {
    if constexpr (std::is_same_v<T, Str>) {
        const std::size_t at = value.find('\0');
        return at == Str::npos ? std::nullopt : std::optional<std::size_t>(at);
    } else if constexpr (IsOpt<T>::value) {
        return value ? first_nul_in_strings(*value) : std::nullopt;
    } else if constexpr (IsSeq<T>::value) {
        for (const auto& element : value) {
            if (auto at = first_nul_in_strings(element)) return at;
        }
        return std::nullopt;
    } else if constexpr (Record<T>) {
        std::optional<std::size_t> found;
        T::visit(value, [&](const char*, const auto& field) {
            found = first_nul_in_strings(field);
            return !found.has_value();
        });
        return found;
    } else {
        return std::nullopt;
    }
}

template <class K>
ve_core::expected<void, LiftError> lift_argument(ByteBuffer buf, K& out) {
    if (!is_well_formed(buf)) return ve_core::unexpected(LiftError{LiftError::Kind::InvalidBuffer});
    ReleaseOnExit release{buf};
    auto value = lift<K>(buf.data, static_cast<std::size_t>(buf.len));
    if (!value.has_value()) return ve_core::unexpected(value.error());
    if (auto nul = first_nul_in_strings(*value)) return ve_core::unexpected(LiftError{LiftError::Kind::NulByte, *nul});
    out = std::move(*value);
    return {};
}

inline void release_argument(ByteBuffer buf) noexcept {
    if (is_well_formed(buf)) release_buffer(buf);
}
inline void release_argument(std::int8_t) noexcept {}
inline void release_argument(double) noexcept {}

// A string result crosses raw; every other result is serialised.
inline ByteBuffer lower_result(const Str& text) { return copy_to_buffer(text); }
template <class T>
ByteBuffer lower_result(const T& value) {
    return lower(value).release();
}

template <class Op, std::size_t I, class C, class K>
void lift_one(CallStatus* status, bool& failed, C raw, K& out) noexcept {
    if (failed) {
        release_argument(raw);
        return;
    }
    try {
        auto read = lift_argument(raw, out);
        if (!read.has_value()) {
            failed = true;
            report_conversion_failure(status, Op::arg_names[I], read.error());
        }
    } catch (const std::exception& e) {
        failed = true;
        report_panic(status, Op::name, std::string_view(e.what()));
    } catch (...) {
        failed = true;
        report_panic(status, Op::name, std::nullopt);
    }
}

}  // namespace entry_detail

template <class Op, class... C>
CResult<typename Op::Result> enter(const spdlog::source_loc& where, CallStatus* status, C... raw) noexcept {
    using R = typename Op::Result;
    static_assert(sizeof...(C) == Op::arity);
    try {
        entry_detail::log_call(where, Op::name);
    } catch (...) {
        // A logging failure must not fail the call.
    }

    typename Op::Args args{};
    bool failed = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (entry_detail::lift_one<Op, I>(status, failed, raw, std::get<I>(args)), ...);
    }(std::index_sequence_for<C...>{});
    if (failed) return CResult<R>();

    try {
        auto* body = body_slot<Op>().load(std::memory_order_acquire);
        if constexpr (Op::fails) {
            auto answer = std::apply(body, std::move(args));
            if (!answer.has_value()) {
                entry_detail::report_error(status, answer.error());
                return CResult<R>();
            }
            if constexpr (std::is_void_v<R>) {
                return;
            } else {
                return entry_detail::lower_result(*answer);
            }
        } else if constexpr (std::is_void_v<R>) {
            std::apply(body, std::move(args));
            return;
        } else {
            return entry_detail::lower_result(std::apply(body, std::move(args)));
        }
    } catch (const std::exception& e) {
        entry_detail::report_panic(status, Op::name, std::string_view(e.what()));
    } catch (...) {
        entry_detail::report_panic(status, Op::name, std::nullopt);
    }
    return CResult<R>();
}

}  // namespace ve_ffi
