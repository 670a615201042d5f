#pragma once
// The account service's token refresh reply: the envelope and the tokens in it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ve_core/json/source.hpp"
#include "ve_ffi/auth/user_profile_response.hpp"

namespace ve_ffi {

struct TokenResponse {
    std::string access_token;
    std::string refresh_token;
    std::string token_type;
    std::uint64_t expires_in = 0;  // seconds from now
    UserProfileResponse user;
    friend bool operator==(const TokenResponse&, const TokenResponse&) = default;

    // The `data` member of the envelope at the source's position: `null` gives none.
    static ve_core::json::Result<std::optional<TokenResponse>> read_json(ve_core::json::Source& source);
};

struct ApiResponse {
    bool success = false;
    std::optional<TokenResponse> data;
    std::optional<std::string> error;  // the service's failure message
    friend bool operator==(const ApiResponse&, const ApiResponse&) = default;

    // The whole reply body.
    static ve_core::json::Result<ApiResponse> from_json_bytes(std::span<const std::uint8_t> body);
};

}  // namespace ve_ffi
