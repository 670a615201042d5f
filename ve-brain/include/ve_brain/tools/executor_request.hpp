#pragma once
// The request cycle of the requests the executor builds itself (not through a
// service client): one exchange, a non-2xx status reported with the service's
// name, the reply read as the expected JSON. Failure texts quote reply bodies
// with invalid UTF-8 replaced, and never name a header value.
#include <asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ve_core/expected.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/http/reply.hpp"
#include "ve_core/http/request.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain {

// A 2xx reply; or "Request failed: <error>" when nothing came back, "<service>
// API error <status>: <body>" for any other status, and "Failed to parse
// response: <error>" for a body that could not be received whole.
asio::awaitable<ve_core::expected<ve_core::http::HttpReply, std::string>> exchange_executor_request(
    const ve_core::http::HttpClient& client, std::string_view service, ve_core::http::HttpRequest request);

// A 2xx reply's body read as `Reply` (a reply record, or a free JSON value);
// "Failed to parse response: <reader's text>" when it is not one.
template <class Reply>
ve_core::expected<Reply, std::string> read_executor_reply(std::string_view body) {
    if constexpr (std::is_same_v<Reply, ve_core::json::Value>) {
        auto value = ve_core::json::parse_value(body);
        if (!value.has_value()) return ve_core::unexpected("Failed to parse response: " + value.error().text());
        return std::move(*value);
    } else {
        auto record = Reply::from_json_text(body);
        if (!record.has_value()) return ve_core::unexpected("Failed to parse response: " + record.error().text());
        return std::move(*record);
    }
}

// The same cycle for services whose status failure reads "<status_prefix>
// <status>: <body>" ("Chirp TTS error 500 Internal Server Error: ").
asio::awaitable<ve_core::expected<ve_core::http::HttpReply, std::string>> exchange_request_with_status_prefix(
    const ve_core::http::HttpClient& client, std::string status_prefix, ve_core::http::HttpRequest request);

// The whole cycle. `client` must outlive the awaited call.
template <class Reply = ve_core::json::Value>
asio::awaitable<ve_core::expected<Reply, std::string>> send_executor_request(const ve_core::http::HttpClient& client,
                                                                             std::string service,
                                                                             ve_core::http::HttpRequest request) {
    auto reply = co_await exchange_executor_request(client, service, std::move(request));
    if (!reply.has_value()) co_return ve_core::unexpected(std::move(reply.error()));
    co_return read_executor_reply<Reply>(reply->body);
}

}  // namespace ve_brain
