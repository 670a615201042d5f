/*
 * Sends one HTTP request and folds every failure into a single error text, so a caller holds
 * either a reply with a success status or a string it can pass on. Transport failures, oversized
 * bodies and non-success statuses each get their own wording.
 */
#include "ve_brain/tools/executor_request.hpp"

#include <fmt/format.h>

#include "ve_core/http/http_error.hpp"
#include "ve_core/utf8.hpp"

namespace ve_brain {

namespace http = ve_core::http;

asio::awaitable<ve_core::expected<http::HttpReply, std::string>> exchange_executor_request(
    const http::HttpClient& client, std::string_view service, http::HttpRequest request) {
    // For the service "Sarvam", a non-success reply yields a text that starts with "Sarvam API
    // error", followed by the status and the body.
    co_return co_await exchange_request_with_status_prefix(client, fmt::format("{} API error", service),
                                                           std::move(request));
}

asio::awaitable<ve_core::expected<http::HttpReply, std::string>> exchange_request_with_status_prefix(
    const http::HttpClient& client, std::string status_prefix, http::HttpRequest request) {
    auto reply = co_await client.send(std::move(request));
    if (!reply.has_value()) {
        // The body is collected with the status: one over the cap is a body
        // that could not be read, not a request that failed.
        if (reply.error().kind() == http::HttpErrorKind::BodyTooLarge) {
            co_return ve_core::unexpected("Failed to parse response: " + reply.error().text());
        }
        co_return ve_core::unexpected("Request failed: " + reply.error().text());
    }
    if (!reply->is_success()) {
        // The body of a failed reply may hold bytes that are not UTF-8, so it is decoded lossily
        // before it enters the message.
        co_return ve_core::unexpected(
            fmt::format("{} {}: {}", status_prefix, reply->status_text(), ve_core::utf8::lossy(reply->body)));
    }
    co_return std::move(*reply);
}

}  // namespace ve_brain
