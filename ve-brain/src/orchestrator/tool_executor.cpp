#include "ve_brain/orchestrator/tool_executor.hpp"

#include <string>

namespace ve_brain {

std::optional<AiToolResult> AiToolExecutor::answer_at_once(const Orchestrator&, const QueuedToolCall&) {
    return std::nullopt;
}

asio::awaitable<AiToolResult> RefusingToolExecutor::execute(const Orchestrator& orchestrator,
                                                            const QueuedToolCall& call) {
    co_return *answer_at_once(orchestrator, call);
}

std::optional<AiToolResult> RefusingToolExecutor::answer_at_once(const Orchestrator&, const QueuedToolCall& call) {
    return AiToolResult{call.name, ToolResult::error("Unknown tool: ", call.name), false};
}

}  // namespace ve_brain
