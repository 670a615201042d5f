/*
 * Supplies the answer for a tool nobody knows, and an executor that gives this answer to every
 * call.
 */
#include "ve_brain/orchestrator/tool_executor.hpp"

#include <string>

namespace ve_brain {

AiToolResult unknown_tool_answer(std::string_view name) {
    constexpr std::string_view prefix = "Unknown tool: ";
    ToolResult result = ToolResult::error(prefix, name);
    // Where nothing needed escaping, the text holds the name's bytes: the
    // answer's name shares them instead of a second copy.
    constexpr std::size_t at = std::string_view(R"({"error":")").size() + prefix.size();
    const std::string_view text = result.written_text();
    // The 2 stands for the closing quote and brace. For the name "foo", at is 10 + 14 = 24 and the
    // text must be 29 bytes long; an escaped name makes it longer and takes the copy below.
    if (text.size() == at + name.size() + 2 && text.substr(at, name.size()) == name) {
        ToolName shared = ToolName::within(result.share_text(text.substr(at, name.size())), name.size());
        return AiToolResult{std::move(shared), std::move(result), false};
    }
    return AiToolResult{ToolName(name), std::move(result), false};
}

std::optional<AiToolResult> AiToolExecutor::answer_at_once(const Orchestrator&, const QueuedToolCall&) {
    // By default nothing is answered early, which leaves the call to execute.
    return std::nullopt;
}

asio::awaitable<AiToolResult> RefusingToolExecutor::execute(const Orchestrator& orchestrator,
                                                            const QueuedToolCall& call) {
    // The dereference relies on answer_at_once below returning a value for every call.
    co_return *answer_at_once(orchestrator, call);
}

std::optional<AiToolResult> RefusingToolExecutor::answer_at_once(const Orchestrator&, const QueuedToolCall& call) {
    return unknown_tool_answer(call.name);
}

}  // namespace ve_brain
