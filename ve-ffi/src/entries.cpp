// The exported entry points of the 54 operations and their checksums, made from
// the interface table. Each entry point hands its C arguments to the common path.
#include <cstdint>
#include <type_traits>

#include "ve_ffi/checksum.hpp"
#include "ve_ffi/entry_path.hpp"
#include "ve_ffi/interface_table.hpp"
#include "ve_ffi/operations.hpp"
#include "ve_ffi/reelcore.h"

// A hand-written prototype in reelcore.h that disagrees with the table stops the
// build here.
#define VE_FFI_CHECK_PROTOTYPE(op_, ...)                                                                   \
    static_assert(std::is_same_v<decltype(&::ve_ffi_fn_##op_), ve_ffi::CFunction<ve_ffi::op::op_>*>,       \
                  "the C prototype of ve_ffi_fn_" #op_ " disagrees with the interface table");             \
    static_assert(std::is_same_v<decltype(&::ve_ffi_checksum_##op_), std::uint16_t (*)() noexcept>,       \
                  "the C prototype of ve_ffi_checksum_" #op_ " is not uint16_t(void)");
VE_FFI_OPERATIONS(VE_FFI_CHECK_PROTOTYPE)
#undef VE_FFI_CHECK_PROTOTYPE

namespace ve_ffi {
extern "C" {

#define VE_FFI_C_PARAM(kind, arg) CArg<kind> arg
#define VE_FFI_PASS_ARG(kind, arg) arg
#define VE_FFI_DEFINE_ENTRY(op_, result_, fails_, ...)                                                     \
    VE_FFI_EXPORT CResult<result_> ve_ffi_fn_##op_(VE_FFI_EACH_ARG(VE_FFI_C_PARAM, __VA_ARGS__) __VA_OPT__(, )           \
                                         CallStatus* out_status) noexcept {                                \
        static constexpr spdlog::source_loc where{__FILE__, __LINE__, "ve_ffi_fn_" #op_};                  \
        return enter<op::op_>(where, out_status __VA_OPT__(, ) VE_FFI_EACH_ARG(VE_FFI_PASS_ARG, __VA_ARGS__)); \
    }                                                                                                      \
    VE_FFI_EXPORT std::uint16_t ve_ffi_checksum_##op_(void) noexcept {                                                   \
        static constexpr std::uint16_t value = checksum<op::op_>();                                        \
        return value;                                                                                      \
    }

VE_FFI_OPERATIONS(VE_FFI_DEFINE_ENTRY)

#undef VE_FFI_DEFINE_ENTRY
#undef VE_FFI_PASS_ARG
#undef VE_FFI_C_PARAM

}  // extern "C"
}  // namespace ve_ffi
