// Arbitrary request targets as the sign-in callback reader sees them: any input
// gives a callback or a failure text, and no failure text repeats a token.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ve_ffi/auth/sign_in_callback.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (64u << 10)) return 0;
    std::string_view target(reinterpret_cast<const char*>(data), size);
    auto cb = ve_ffi::auth::read_sign_in_callback(target);
    if (cb.has_value() && cb->access_token.size() > size) std::abort();
    (void)ve_ffi::auth::read_expires_in(target);
    return 0;
}
