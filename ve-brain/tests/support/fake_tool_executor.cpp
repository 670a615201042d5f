/*
 * Logs each tool call, then answers with the oldest scripted result or, once the script is empty,
 * with the refusing executor's reply. One mutex guards both the log and the script.
 */
#include "fake_tool_executor.hpp"

#include <utility>

namespace ve_brain_test {

void FakeToolExecutor::script(ve_brain::AiToolResult result) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(result));
}

std::vector<ExecutedCall> FakeToolExecutor::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

asio::awaitable<ve_brain::AiToolResult> FakeToolExecutor::execute(const ve_brain::Orchestrator& orchestrator,
                                                                  const ve_brain::QueuedToolCall& call) {
    std::optional<ve_brain::AiToolResult> scripted;
    {
        // The lock ends with this block, so it is never held across the co_await below.
        std::lock_guard lock(mutex_);
        calls_.push_back({call, request_count_ ? request_count_() : 0});
        if (!script_.empty()) {
            scripted = std::move(script_.front());
            script_.pop_front();
        }
    }
    if (scripted) co_return std::move(*scripted);
    ve_brain::RefusingToolExecutor refusing;
    co_return co_await refusing.execute(orchestrator, call);
}

}  // namespace ve_brain_test
