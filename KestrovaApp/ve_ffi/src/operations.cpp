/*
 * Defines the application's wrapper for each operation in the interface table. A wrapper lowers
 * its arguments to their C forms, calls the engine and lifts the result, all through
 * run_operation. Failures meet in fail: an operation declared as failing returns the error to its
 * caller, while any other logs it, counts it and returns a neutral value. Such a caller can learn
 * of the failure only from the log or engine_fault_count.
 */
#include "kestrova/ve_ffi/operations.hpp"

#include <spdlog/logger.h>

#include <atomic>
#include <tuple>

#include "kestrova/ve_ffi/call_frame.hpp"
#include "kestrova/ve_ffi/converters.hpp"
#include "kestrova/ve_ffi/neutral_values.hpp"
#include "ve_ffi/settings_defaults.hpp"

namespace kestrova::ve_ffi {
namespace {

// Relaxed order is enough, as the number guards no other data.
std::atomic<std::uint64_t> fault_count{0};

// The C form of an argument of kind K.
template <class K>
using CArg = std::conditional_t<std::is_same_v<K, F64>, double,
                                std::conditional_t<std::is_same_v<K, Bool>, std::int8_t, ByteBuffer>>;

// A double crosses unchanged and a boolean as an 8-bit integer; every other kind is packed into a
// ByteBuffer by its converter.
template <class K>
CArg<K> lower_argument(Param<K> value) {
    if constexpr (std::is_same_v<K, F64>) {
        return value;
    } else if constexpr (std::is_same_v<K, Bool>) {
        return FfiConverterBool::lower(value);
    } else {
        return FfiConverterFor<K>::lower(value);
    }
}

template <class Op>
WrapperResult<typename Op::Result, Op::fails> fail(CallError error) {
    // Decided at compile time, because the two return types differ: only a failing operation's
    // result has room for an error.
    if constexpr (Op::fails) {
        return ve_core::unexpected(std::move(error));
    } else {
        // Logged by kind and description only: an engine message is the engine's
        // text, never a value passed or returned.
        std::string_view kind = error.internal_error() ? kind_name(error.internal_error()->kind) : "FfiError";
        bindings_logger().error("{} failed ({}): {}", Op::name, kind, error.description());
        fault_count.fetch_add(1, std::memory_order_relaxed);
        return neutral_value<Op>();
    }
}

// Interface check, lowering and call, status, then the lift of the result.
template <class Op, class Call>
WrapperResult<typename Op::Result, Op::fails> run_operation(Call&& call) {
    using R = typename Op::Result;
    bindings_logger().debug("call {}", Op::name);
    ErrorHandler handler = nullptr;
    // Without this the handler stays null, and check_call_status reports a status of 1 as
    // unexpectedCallError.
    if constexpr (Op::fails) handler = &FfiConverterTypeFfiError_lift;
    auto direct = make_engine_call(handler, std::forward<Call>(call));
    if (!direct) return fail<Op>(std::move(direct.error()));
    if constexpr (std::is_void_v<R>) {
        return WrapperResult<R, Op::fails>();
    } else {
        auto value = FfiConverterFor<R>::lift(*direct);
        // A result that cannot be decoded is treated like a failed call, even though the engine
        // reported success.
        if (!value) return fail<Op>(CallError(std::move(value.error())));
        return std::move(*value);
    }
}

}  // namespace

std::uint64_t engine_fault_count() { return fault_count.load(std::memory_order_relaxed); }

FfiSettings default_settings() {
    // Value-initialised first, so a field the engine's defaults might not set still has a defined
    // value.
    FfiSettings s{};
    ::ve_ffi::fill_default_settings(s);
    return s;
}

// Arguments are lowered into a braced list, which fixes their order: the
// declaration order of the operation.
#define KESTROVA_PARAM(kind, arg) Param<kind> arg
#define KESTROVA_C_ARG(kind, arg) CArg<kind>
#define KESTROVA_LOWER(kind, arg) lower_argument<kind>(arg)
// For arguments of kinds F64 and Bool the tuple is std::tuple<double, std::int8_t>, and std::apply
// passes them on in that order with the status pointer last. The C function's name is ve_ffi_fn_
// followed by the operation's name, so the table's names must match the engine's.
#define KESTROVA_DEFINE_WRAPPER(op_, result_, fails_, ...)                                                       \
    WrapperResult<result_, fails_> op_(VE_FFI_EACH_ARG(KESTROVA_PARAM, __VA_ARGS__)) {                           \
        return run_operation<op::op_>([&](CallStatus* status) {                                                  \
            std::tuple<VE_FFI_EACH_ARG(KESTROVA_C_ARG, __VA_ARGS__)> lowered{                                    \
                VE_FFI_EACH_ARG(KESTROVA_LOWER, __VA_ARGS__)};                                                   \
            return std::apply([&](auto... lowered_args) { return ve_ffi_fn_##op_(lowered_args..., status); },   \
                              lowered);                                                                          \
        });                                                                                                      \
    }
VE_FFI_OPERATIONS(KESTROVA_DEFINE_WRAPPER)
#undef KESTROVA_DEFINE_WRAPPER
#undef KESTROVA_LOWER
#undef KESTROVA_C_ARG
#undef KESTROVA_PARAM

}  // namespace kestrova::ve_ffi
