#pragma once
// What every step of the video-understanding client shares: requests under the
// client's base, body texts safe to quote, replies written back as compact JSON.
#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "ve_brain/providers/twelve_labs/twelve_labs_client.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain::providers::twelve_labs::steps {

namespace http = ve_core::http;

http::HttpRequest post_json(const TwelveLabsClient& client, std::string_view path, const ve_core::json::Value& body);

// The reply, or the step's send text. A body over the cap stays an error in the
// result, so steps that read bodies can give their own read text for it.
asio::awaitable<ve_core::expected<http::HttpResult, std::string>> send(const TwelveLabsClient& client,
                                                                       http::HttpRequest request,
                                                                       std::string_view send_label);

// The text of a body over the cap, for a step's "read (<status>)" failure.
std::string read_failure(std::string_view label, const http::HttpError& error);

// A body as text: each invalid UTF-8 sequence becomes U+FFFD.
std::string body_text(const http::HttpReply& reply);
// Its first `count` characters.
std::string first_chars(std::string_view text, std::size_t count);

// A value written compactly, keys in byte order.
std::string json_text(const ve_core::json::Value& value);

// A member that is a text, or none.
std::optional<std::string> text_member(const ve_core::json::Value& value, std::string_view key);
// A member that is a whole number of at least 0, or none.
std::optional<std::uint64_t> count_member(const ve_core::json::Value& value, std::string_view key);

}  // namespace ve_brain::providers::twelve_labs::steps
