#include "ve_brain/orchestrator/tool_executor.hpp"

#include <string>

namespace ve_brain {

asio::awaitable<AiToolResult> RefusingToolExecutor::execute(const Orchestrator&, const QueuedToolCall& call) {
    AiToolResult r;
    r.tool = call.name;
    r.result = ve_core::json::Object{{"error", "Unknown tool: " + call.name}};
    r.success = false;
    co_return r;
}

}  // namespace ve_brain
