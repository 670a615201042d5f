// The asynchronous-poll family. No operation hands out a handle, so every handle
// is unknown: poll answers ready at once (a generic caller never waits), complete
// fails, cancel and free have nothing to do.
#include <type_traits>

#include "ve_ffi/entry_path.hpp"
#include "ve_ffi/interface_table.hpp"
#include "ve_ffi/reelcore.h"

namespace {

// Gives complete a return value for every result type in the table. For void neither branch is
// compiled in, so the function simply ends.
template <class T>
T zero_of() {
    if constexpr (std::is_same_v<T, ByteBuffer>) {
        return ByteBuffer{};
    } else if constexpr (!std::is_void_v<T>) {
        return T{};
    }
}

void no_such_handle(CallStatus* status) noexcept {
    if (status == nullptr) return;
    try {
        // Copying the message can throw, and an exception must not leave this noexcept function.
        status->error_buf = ve_ffi::copy_to_buffer("no asynchronous operation with this handle");
    } catch (...) {
        status->error_buf = ByteBuffer{};
    }
    // The same code that entry_path.cpp uses for panics and failed conversions.
    status->code = 2;
}

}  // namespace

extern "C" {

// The callback runs inside poll, before it returns, with the caller's data unchanged and 0 as its
// result; a caller must not hold a lock that its callback takes. The handle parameters are unnamed
// because no handle is ever looked up.
#define VE_FFI_DEFINE_FUTURE(suffix, type)                                                              \
    void ve_ffi_future_poll_##suffix(std::uint64_t, VeFfiFutureCallback callback, std::uint64_t data)  \
        noexcept {                                                                                      \
        if (callback != nullptr) callback(data, 0);                                                     \
    }                                                                                                   \
    void ve_ffi_future_cancel_##suffix(std::uint64_t) noexcept {}                                       \
    type ve_ffi_future_complete_##suffix(std::uint64_t, CallStatus* out_status) noexcept {              \
        no_such_handle(out_status);                                                                     \
        return zero_of<type>();                                                                         \
    }                                                                                                   \
    void ve_ffi_future_free_##suffix(std::uint64_t) noexcept {}

VE_FFI_FUTURE_KINDS(VE_FFI_DEFINE_FUTURE)

#undef VE_FFI_DEFINE_FUTURE

}  // extern "C"
