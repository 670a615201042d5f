#pragma once
// What the browser brings back to the loopback callback: the request target's query
// read as form fields.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ve_core/expected.hpp"
#include "ve_ffi/auth/user_profile_response.hpp"

namespace ve_ffi::auth {

struct SignInCallback {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t expires_in = 3600;  // seconds
    std::optional<std::string> state;
    UserProfileResponse user;
};

// Reads a request target such as "/callback?access_token=…". The error is the
// sign-in failure text ("Missing access_token", "Invalid user JSON: …", …) and
// never holds a token.
ve_core::expected<SignInCallback, std::string> read_sign_in_callback(std::string_view target);

// Decimal digits with at most one leading "+", fitting 64 bits; 3600 otherwise.
std::uint64_t read_expires_in(std::optional<std::string_view> text) noexcept;

// Equal texts, compared without stopping at the first differing byte.
bool same_state(std::string_view a, std::string_view b) noexcept;

}  // namespace ve_ffi::auth
