#pragma once
// One message of the assistant's conversation, as the chat model receives it
// and as saved conversations hold it, with the tool calls the model makes.
#include <optional>
#include <string>
#include <vector>

#include "ve_brain/providers/reply_record.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_brain::providers::kimi {

struct FunctionCallEntry : ReplyRecord<FunctionCallEntry> {
    std::string name;
    // The arguments object as JSON text, exactly as the model produced it.
    std::string arguments;
    static const json::RecordDescription<FunctionCallEntry>& record_description();
    friend bool operator==(const FunctionCallEntry&, const FunctionCallEntry&) = default;
};

struct ToolCallEntry : ReplyRecord<ToolCallEntry> {
    std::string id;
    std::string type;  // as the model sent it ("function")
    FunctionCallEntry function;
    static const json::RecordDescription<ToolCallEntry>& record_description();
    friend bool operator==(const ToolCallEntry&, const ToolCallEntry&) = default;
};

struct ChatMessage : ReplyRecord<ChatMessage> {
    std::string role;  // "system", "user", "assistant" or "tool"
    std::optional<std::string> content;
    std::optional<std::string> reasoning_content;
    std::optional<std::vector<ToolCallEntry>> tool_calls;
    // On a tool result message: the id of the call it answers.
    std::optional<std::string> tool_call_id;

    // The model's turn as the conversation records it.
    static ChatMessage assistant(std::optional<std::string> content, std::optional<std::string> reasoning_content,
                                 std::optional<std::vector<ToolCallEntry>> tool_calls);

    // The message as a compact object: `role`, then each present member in
    // declaration order; an absent member leaves no key (never null).
    void write_json(json::Writer& w) const;

    // Reading is for saved conversations, which may hold only the roles "user",
    // "assistant" and "tool": a "system" message there would replace the
    // assistant's own rules.
    static const json::RecordDescription<ChatMessage>& record_description();
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

}  // namespace ve_brain::providers::kimi
