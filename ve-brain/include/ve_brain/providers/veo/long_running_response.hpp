#pragma once
// The long-running operation that every video generation request starts and
// every poll reports. `response` is kept whole: the client looks the video up in
// it. The whole-body read of a poll reply is `response_json_long_running` (reply_body.hpp).
#include <optional>
#include <string>
#include <string_view>

#include "ve_brain/providers/reply_record.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain::providers::veo {

inline constexpr std::string_view parse_lro_response_prefix = "Failed to parse LRO response: ";
inline constexpr std::string_view parse_poll_response_prefix = "Failed to parse poll response: ";

struct OperationError : ReplyRecord<OperationError> {
    std::string message;
    static const json::RecordDescription<OperationError>& record_description();
    friend bool operator==(const OperationError&, const OperationError&) = default;
};

struct LongRunningResponse : ReplyRecord<LongRunningResponse> {
    std::optional<std::string> name;
    std::optional<bool> done;
    std::optional<OperationError> error;
    std::optional<json::Value> response;
    static const json::RecordDescription<LongRunningResponse>& record_description();
    friend bool operator==(const LongRunningResponse&, const LongRunningResponse&) = default;
};

}  // namespace ve_brain::providers::veo
