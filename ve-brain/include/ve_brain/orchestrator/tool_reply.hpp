#pragma once
// The tool message that answers a call the assistant's side ran (or refused):
// compact {"tool": name, "success": flag, "result": value}, in exactly that
// order, the result's own members in byte order.
#include <string>
#include <string_view>

#include "ve_brain/providers/kimi/chat_message.hpp"
#include "ve_brain/orchestrator/tool_result.hpp"

namespace ve_brain {

std::string tool_reply_text(std::string_view tool, bool success, const ToolResult& result);

// A failed reply whose result is {"error": error}.
std::string tool_failure_text(std::string_view tool, std::string_view error);

// {role "tool", content, tool_call_id}.
providers::kimi::ChatMessage tool_message(std::string call_id, std::string content);

}  // namespace ve_brain
