#pragma once
// What the assistant is told after one editor action ran: the content of the
// tool message answering its call, {"action", "error", "result", "success"},
// compact, in that order.
#include <optional>
#include <string>

#include "ve_brain/orchestrator/tool_result.hpp"
#include "ve_tools/tool_output.hpp"

namespace ve_ffi {

struct ExecutionResult {
    std::string action;
    bool success = false;
    // The encoded tool output; empty when the action gave none. Shared, so the
    // action log and the tool message hold one copy of a long clip list.
    ve_brain::ToolResult result;
    std::optional<std::string> error;
    std::optional<std::string> tool_call_id;
};

// The outcome of an editing tool as the assistant sees it.
ExecutionResult execution_result(std::string action, const ve_tools::ToolResult& outcome,
                                 std::optional<std::string> tool_call_id);

// The compact four-member object.
std::string result_text(const ExecutionResult& result);

}  // namespace ve_ffi
