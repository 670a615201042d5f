#pragma once
// What the account operations share: the HTTP client with the account reply cap,
// and expiry arithmetic that cannot overflow.
#include <cstdint>
#include <limits>
#include <string>

#include "ve_core/http/client.hpp"
#include "ve_core/http/status_text.hpp"
#include "ve_core/wall_clock.hpp"

namespace ve_ffi::auth {

inline ve_core::http::HttpClient account_client() {
    ve_core::http::HttpClientOptions options;
    options.max_reply_bytes = ve_core::http::account_reply_cap;
    return ve_core::http::HttpClient(options);
}

// Now (engine clock, whole seconds) plus `seconds`, kept at the largest value
// instead of wrapping round to a date in the past.
inline std::int64_t expiry_after(std::uint64_t seconds) noexcept {
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    std::int64_t now = ve_core::unix_now();
    if (seconds > static_cast<std::uint64_t>(largest)) return largest;
    auto add = static_cast<std::int64_t>(seconds);
    if (now > 0 && add > largest - now) return largest;
    return now + add;
}

// "Server error 401 Unauthorized".
inline std::string server_error_text(int status) { return "Server error " + ve_core::http::http_status_text(status); }

}  // namespace ve_ffi::auth
