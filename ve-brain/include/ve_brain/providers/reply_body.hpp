#pragma once
// The whole-body read of the provider clients: the reply body, already received
// whole and within the client's cap, read as one JSON document into a record.
// A transport failure passes through unchanged; a body that is not that
// document becomes the decode error ("error decoding response body") with the
// read failure as its cause. The reply's status is the caller's business.
#include <utility>

#include "ve_core/expected.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/http/http_error.hpp"
#include "ve_brain/providers/veo/long_running_response.hpp"
#include "ve_brain/providers/video_intelligence/operation_response.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain::providers {

template <class T>
ve_core::expected<T, ve_core::http::HttpError> read_reply_body(ve_core::http::HttpResult reply) {
    if (!reply.has_value()) return ve_core::unexpected(std::move(reply.error()));
    std::string body = std::move(reply->body);
    auto record = T::from_json_text(body);
    if (!record.has_value()) return ve_core::unexpected(ve_core::http::HttpError::decode(std::move(record.error())));
    return std::move(*record);
}

// The whole body as one generic value, for replies whose callers look members up themselves.
ve_core::expected<ve_core::json::Value, ve_core::http::HttpError> response_json_value(ve_core::http::HttpResult reply);

namespace veo {
// A poll reply's whole body as one LongRunningResponse document.
ve_core::expected<LongRunningResponse, ve_core::http::HttpError> response_json_long_running(
    ve_core::http::HttpResult reply);
}  // namespace veo

namespace video_intelligence {
// The start or poll reply's whole body as one OperationResponse document.
ve_core::expected<OperationResponse, ve_core::http::HttpError> response_json_operation(
    ve_core::http::HttpResult reply);
}  // namespace video_intelligence

}  // namespace ve_brain::providers
