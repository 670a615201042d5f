/*
 * Lists the library's exported C names, taking those of operations and futures from the interface
 * table's macros.
 */
#include "ve_ffi/exported_names.hpp"

#include "ve_ffi/interface_table.hpp"

namespace ve_ffi {

std::vector<std::string> exported_names() {
    // These five are not in the table, so a change to them must be made here by hand.
    std::vector<std::string> names = {
        "ve_ffi_bytebuffer_from_bytes", "ve_ffi_bytebuffer_free", "ve_ffi_bytebuffer_alloc",
        "ve_ffi_bytebuffer_reserve",    "ve_ffi_contract_version",
    };
// Each operation adds two names; the rest of its table row is ignored.
#define VE_FFI_NAME_OPERATION(op_, ...)   \
    names.emplace_back("ve_ffi_fn_" #op_); \
    names.emplace_back("ve_ffi_checksum_" #op_);
    VE_FFI_OPERATIONS(VE_FFI_NAME_OPERATION)
#undef VE_FFI_NAME_OPERATION
#define VE_FFI_NAME_FUTURE(suffix, type)                   \
    names.emplace_back("ve_ffi_future_poll_" #suffix);     \
    names.emplace_back("ve_ffi_future_cancel_" #suffix);   \
    names.emplace_back("ve_ffi_future_complete_" #suffix); \
    names.emplace_back("ve_ffi_future_free_" #suffix);
    VE_FFI_FUTURE_KINDS(VE_FFI_NAME_FUTURE)
#undef VE_FFI_NAME_FUTURE
    return names;
}

}  // namespace ve_ffi
