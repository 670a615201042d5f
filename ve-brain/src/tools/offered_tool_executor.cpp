/*
 * Guards tool execution by name: a call to a tool that is not offered gets the unknown-tool answer
 * and never reaches the real executor. Both entry points apply the same test before they delegate.
 */
#include "ve_brain/tools/offered_tool_executor.hpp"

#include "ve_brain/tool_catalogue.hpp"
#include "ve_brain/tools/ai_tool_executor.hpp"

namespace ve_brain {
namespace {

AiToolResult unknown(const QueuedToolCall& call) { return unknown_tool_answer(call.name); }

}  // namespace

// With no explicit set, the launch tools count as offered. A set that is present but empty offers
// nothing, which is a different case.
bool OfferedToolExecutor::is_offered(std::string_view name) const {
    if (!offered_) return is_launch_tool(name);
    return offered_->contains(name);
}

asio::awaitable<AiToolResult> OfferedToolExecutor::execute(const Orchestrator& orchestrator, const QueuedToolCall& call) {
    if (!is_offered(call.name)) co_return unknown(call);
    co_return co_await execute_ai_tool(orchestrator, call);
}

std::optional<AiToolResult> OfferedToolExecutor::answer_at_once(const Orchestrator& orchestrator,
                                                                const QueuedToolCall& call) {
    if (!is_offered(call.name)) return unknown(call);
    return answer_without_branch(orchestrator, call);
}

}  // namespace ve_brain
