/*
 * Turns an HTTP result into parsed JSON or a typed record, passing a transport error on unchanged,
 * so callers handle one error type for both sending and reading.
 */
#include "ve_brain/providers/reply_body.hpp"

namespace ve_brain::providers {

// Does not look at the status code, so an error reply with a JSON body also comes back as a value.
ve_core::expected<ve_core::json::Value, ve_core::http::HttpError> response_json_value(ve_core::http::HttpResult reply) {
    if (!reply.has_value()) return ve_core::unexpected(std::move(reply.error()));
    std::string body = std::move(reply->body);
    auto value = ve_core::json::parse_value(body);
    if (!value.has_value()) return ve_core::unexpected(ve_core::http::HttpError::decode(std::move(value.error())));
    return std::move(*value);
}

ve_core::expected<veo::LongRunningResponse, ve_core::http::HttpError> veo::response_json_long_running(
    ve_core::http::HttpResult reply) {
    return read_reply_body<LongRunningResponse>(std::move(reply));
}

ve_core::expected<video_intelligence::OperationResponse, ve_core::http::HttpError>
video_intelligence::response_json_operation(ve_core::http::HttpResult reply) {
    return read_reply_body<OperationResponse>(std::move(reply));
}

}  // namespace ve_brain::providers
