#pragma once
// The engine's one table of HTTP reason phrases (HTTP/2 replies carry none).
#include <optional>
#include <string>
#include <string_view>

namespace ve_core::http {

std::optional<std::string_view> reason_phrase(int code) noexcept;

// "429 Too Many Requests", or "599 <unknown status code>".
std::string http_status_text(int code);

}  // namespace ve_core::http
