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

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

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

// The streaming form: the body is handed over piece by piece and never held whole.
struct StreamHandlers {
    // Runs once, after the final reply head and before any body byte; false stops
    // the transfer.
    std::function<bool(int status, const std::vector<Header>& headers)> on_head;
    // Runs for each piece of the body; false stops the transfer.
    std::function<bool(std::string_view bytes)> on_chunk;
};

struct StreamOptions {
    std::chrono::milliseconds connect_timeout{15'000};
    // A long download is never cut by a whole-request limit, only by a stall:
    // fewer than `low_speed_bytes` per second for `low_speed_time`.
    long low_speed_bytes = 1024;
    std::chrono::seconds low_speed_time{60};
    // Checked at least every 100 ms; when set the transfer ends with a Send error
    // "the request was cancelled".
    const std::atomic<bool>* cancel = nullptr;
};

struct StreamOutcome {
    int status = 0;
    std::uint64_t body_bytes = 0;
    // A handler returned false; what it saw is its own to report.
    bool stopped = false;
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
    // Runs the request on the calling thread, handing the body to `handlers`. The
    // client's address, certificate, redirect and header rules apply unchanged; its
    // reply cap and whole-request time-out do not.
    ve_core::expected<StreamOutcome, HttpError> stream_blocking(HttpRequest request, StreamHandlers handlers,
                                                                StreamOptions stream = {}) const;

private:
    HttpClientOptions options_;
};

}  // namespace ve_core::http
