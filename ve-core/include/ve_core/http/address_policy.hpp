#pragma once
// Where the engine may send a request: https anywhere, plain http only to this
// machine (127.0.0.0/8, ::1, localhost), so a bearer token never leaves it in clear.
#include <string>
#include <string_view>

#include "ve_core/expected.hpp"
#include "ve_core/http/http_error.hpp"

namespace ve_core::http {

struct UrlOrigin {
    std::string scheme;  // lower case
    std::string host;    // as the URL gives it ("[::1]" for IPv6)
    std::string path;    // without query or fragment
};

// Parses an absolute http or https URL; a Send error (naming no part of the URL
// beyond scheme and host) when it cannot.
ve_core::expected<UrlOrigin, HttpError> parse_origin(std::string_view url);

bool is_loopback_host(std::string_view host) noexcept;

// The origin of `url` when the policy allows sending to it, else a Send error that
// names the scheme and host only.
ve_core::expected<UrlOrigin, HttpError> check_address(std::string_view url);

// The origin of `url` when it is an http or https address of any host without
// user name or password in it (the public-web policy), else a Send error.
ve_core::expected<UrlOrigin, HttpError> check_public_address(std::string_view url);

// True when `url` is an allowed base address (used for environment overrides).
bool is_allowed_address(std::string_view url);

}  // namespace ve_core::http
