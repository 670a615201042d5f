/*
 * Gives the chat reply a typed shape that the ReplyRecord readers fill, with tool calls held as
 * the same ToolCallEntry that ChatMessage uses, so a change to that record affects both replies
 * and saved conversations.
 */
#pragma once
// The chat model's reply: its choices, each with the message the model wrote,
// or an error.
#include <optional>
#include <string>
#include <vector>

#include "ve_brain/providers/kimi/chat_message.hpp"
#include "ve_brain/providers/reply_record.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain::providers::kimi {

struct ResponseMessage : ReplyRecord<ResponseMessage> {
    std::optional<std::string> role;  // read and not used
    std::optional<std::string> content;
    std::optional<std::string> reasoning_content;
    // None and an empty list stay distinct here, but ChatCompletion holds a plain vector, where
    // both come out as empty.
    std::optional<std::vector<ToolCallEntry>> tool_calls;
    static const json::RecordDescription<ResponseMessage>& record_description();
    friend bool operator==(const ResponseMessage&, const ResponseMessage&) = default;
};

struct Choice : ReplyRecord<Choice> {
    ResponseMessage message;
    // Optional so that a missing reason can still be seen at this level; ChatCompletion reports it
    // as "stop".
    std::optional<std::string> finish_reason;
    static const json::RecordDescription<Choice>& record_description();
    friend bool operator==(const Choice&, const Choice&) = default;
};

struct ApiError : ReplyRecord<ApiError> {
    std::string message;
    // A generic JSON value can hold a number or a string alike, so this member ties the service to
    // neither.
    std::optional<json::Value> code;  // kept, never shown
    static const json::RecordDescription<ApiError>& record_description();
    friend bool operator==(const ApiError&, const ApiError&) = default;
};

struct ChatResponse : ReplyRecord<ChatResponse> {
    std::optional<std::vector<Choice>> choices;
    std::optional<ApiError> error;
    static const json::RecordDescription<ChatResponse>& record_description();
    friend bool operator==(const ChatResponse&, const ChatResponse&) = default;
};

}  // namespace ve_brain::providers::kimi
