#pragma once
// One typed function per engine operation, expanded from the engine's interface
// table: `load_timeline(project_path)` and so on, with the table's names.
//
// An operation that can fail returns ve_core::expected<T, CallError>. One that
// cannot never stops the application: if the engine faults anyway, the wrapper
// logs one error record naming the operation and the error, counts it in
// engine_fault_count(), and returns the operation's neutral value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "kestrova/ve_ffi/call_error.hpp"
#include "kestrova/ve_ffi/kinds.hpp"
#include "kestrova/ve_ffi/records.hpp"
#include "ve_core/expected.hpp"
#include "ve_ffi/interface_table.hpp"
#include "ve_ffi/reelcore.h"

namespace kestrova::ve_ffi {

template <class R, bool Fails>
using WrapperResult = std::conditional_t<Fails, ve_core::expected<R, CallError>, R>;

// How a wrapper takes an argument of kind K.
template <class K>
using Param = std::conditional_t<std::is_same_v<K, Str>, std::string_view,
                                 std::conditional_t<std::is_arithmetic_v<K>, K, const K&>>;

#define KESTROVA_PARAM(kind, arg) Param<kind> arg
#define KESTROVA_DECLARE_WRAPPER(op_, result_, fails_, ...) \
    WrapperResult<result_, fails_> op_(VE_FFI_EACH_ARG(KESTROVA_PARAM, __VA_ARGS__));
VE_FFI_OPERATIONS(KESTROVA_DECLARE_WRAPPER)
#undef KESTROVA_DECLARE_WRAPPER

// Faults of the non-failing operations since the process started, for a status
// indicator.
std::uint64_t engine_fault_count();

}  // namespace kestrova::ve_ffi

// One descriptor per operation: `name`, `Result` (void for none), `fails`,
// `Args` (the argument kinds), `arg_names`, the `wrapper` and the engine's
// `checksum_function`.
namespace kestrova::ve_ffi::op {

#define KESTROVA_ARG_KIND(kind, arg) kind
#define KESTROVA_ARG_NAME(kind, arg) std::string_view(#arg)
#define KESTROVA_DESCRIBE_OPERATION(op_, result_, fails_, ...)                                 \
    struct op_ {                                                                               \
        static constexpr std::string_view name = #op_;                                         \
        using Result = result_;                                                                \
        static constexpr bool fails = fails_;                                                  \
        using Args = std::tuple<VE_FFI_EACH_ARG(KESTROVA_ARG_KIND, __VA_ARGS__)>;              \
        static constexpr std::size_t arity = std::tuple_size_v<Args>;                          \
        static constexpr std::array<std::string_view, arity> arg_names{                        \
            VE_FFI_EACH_ARG(KESTROVA_ARG_NAME, __VA_ARGS__)};                                  \
        static constexpr auto wrapper = &::kestrova::ve_ffi::op_;                              \
        static constexpr auto checksum_function = &::ve_ffi_checksum_##op_;                    \
    };
VE_FFI_OPERATIONS(KESTROVA_DESCRIBE_OPERATION)
#undef KESTROVA_DESCRIBE_OPERATION
#undef KESTROVA_ARG_NAME
#undef KESTROVA_ARG_KIND

}  // namespace kestrova::ve_ffi::op

namespace kestrova::ve_ffi {

// Calls f(std::type_identity<op::X>{}) for every operation, in table order.
template <class F>
constexpr void for_each_operation(F&& f) {
#define KESTROVA_VISIT_OPERATION(op_, ...) f(std::type_identity<op::op_>{});
    VE_FFI_OPERATIONS(KESTROVA_VISIT_OPERATION)
#undef KESTROVA_VISIT_OPERATION
}

}  // namespace kestrova::ve_ffi
#undef KESTROVA_PARAM
