#include "ve_brain/providers/reply_body.hpp"

namespace ve_brain::providers {

ve_core::expected<ve_core::json::Value, ve_core::http::HttpError> response_json_value(ve_core::http::HttpResult reply) {
    if (!reply.has_value()) return ve_core::unexpected(std::move(reply.error()));
    std::string body = std::move(reply->body);
    auto value = ve_core::json::parse_value(body);
    if (!value.has_value()) return ve_core::unexpected(ve_core::http::HttpError::decode(std::move(value.error())));
    return std::move(*value);
}

}  // namespace ve_brain::providers
