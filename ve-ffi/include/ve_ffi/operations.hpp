#pragma once
// One descriptor type per operation of the engine interface, made from the
// interface table: `ve_ffi::op::save_timeline::name`, `::Result` (void for none),
// `::fails`, `::Args` (a tuple of the argument kinds) and `::arg_names`.
#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "ve_ffi/interface_table.hpp"
#include "ve_ffi/kinds.hpp"
#include "ve_ffi/records.hpp"

namespace ve_ffi::op {

#define VE_FFI_ARG_KIND(kind, arg) kind
#define VE_FFI_ARG_NAME(kind, arg) std::string_view(#arg)
#define VE_FFI_DEFINE_OPERATION(op_, result_, fails_, ...)                                     \
    struct op_ {                                                                               \
        static constexpr std::string_view name = #op_;                                         \
        using Result = result_;                                                                \
        static constexpr bool fails = fails_;                                                  \
        using Args = std::tuple<VE_FFI_EACH_ARG(VE_FFI_ARG_KIND, __VA_ARGS__)>;                \
        static constexpr std::size_t arity = std::tuple_size_v<Args>;                          \
        static constexpr std::array<std::string_view, arity> arg_names{                        \
            VE_FFI_EACH_ARG(VE_FFI_ARG_NAME, __VA_ARGS__)};                                    \
    };

VE_FFI_OPERATIONS(VE_FFI_DEFINE_OPERATION)

#undef VE_FFI_DEFINE_OPERATION
#undef VE_FFI_ARG_NAME
#undef VE_FFI_ARG_KIND

}  // namespace ve_ffi::op

namespace ve_ffi {

// Calls f(std::type_identity<op::X>{}) for every operation, in table order.
template <class F>
constexpr void for_each_operation(F&& f) {
#define VE_FFI_VISIT_OPERATION(op_, ...) f(std::type_identity<op::op_>{});
    VE_FFI_OPERATIONS(VE_FFI_VISIT_OPERATION)
#undef VE_FFI_VISIT_OPERATION
}

inline constexpr std::size_t operation_count = [] {
    std::size_t n = 0;
    for_each_operation([&](auto) { ++n; });
    return n;
}();

}  // namespace ve_ffi
