#pragma once
// The saved form of the assistant's conversation: a compact JSON array of its
// messages after the system message.
#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/providers/kimi/chat_message.hpp"
#include "ve_core/json/source.hpp"

namespace ve_brain {

using providers::kimi::ChatMessage;

// "[" + each message + "]", compact. System messages are left out: the saved
// conversation never carries the assistant's own rules.
std::string write_conversation_json(const std::vector<ChatMessage>& messages);

// A whole saved document: an array of messages in object or array form, roles
// limited to "user", "assistant" and "tool". A text that is blank after
// trimming whitespace is an empty conversation.
ve_core::json::Result<std::vector<ChatMessage>> read_conversation_json(std::string_view text);

}  // namespace ve_brain
