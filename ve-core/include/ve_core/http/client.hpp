#pragma once
// The engine's one HTTP client, on libcurl. send_blocking runs a request on the
// calling thread; send is awaited on the task runtime, where one process-wide
// transfer thread drives every request so no runtime thread waits on the network.
//
// Every request: https or loopback http only (checked on the final URL before any
// connection), certificate checks on, no redirects, a 30 s connect time-out with
// TCP keep-alive, proxies from the environment, no "Expect: 100-continue", header
// values with control characters refused, and the reply body capped.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "ve_core/expected.hpp"
#include "ve_core/http/http_error.hpp"
#include "ve_core/http/reply.hpp"
#include "ve_core/http/request.hpp"

namespace ve_core::http {

using HttpResult = ve_core::expected<HttpReply, HttpError>;

// Reply caps: account replies are small; AI replies carry media.
inline constexpr std::size_t account_reply_cap = std::size_t{16} << 20;
inline constexpr std::size_t ai_reply_cap = std::size_t{256} << 20;

struct HttpClientOptions {
    // Whole-request time-out of every request that has none of its own.
    std::optional<std::chrono::milliseconds> timeout;
    std::size_t max_reply_bytes = ai_reply_cap;
    std::chrono::milliseconds connect_timeout{30'000};
    // For tests: receives the request head exactly as sent (request line and
    // headers). Called on the sending thread; never logged.
    std::function<void(std::string_view)> request_head_hook;
};

class HttpClient {
public:
    HttpClient() = default;
    explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

    const HttpClientOptions& options() const noexcept { return options_; }

    HttpResult send_blocking(HttpRequest request) const;
    // Cancelling the await (as a race against a timer does) ends the transfer: its
    // connection is closed, its body dropped, and the result is a Send error
    // "the request was cancelled".
    asio::awaitable<HttpResult> send(HttpRequest request) const;

private:
    HttpClientOptions options_;
};

}  // namespace ve_core::http
