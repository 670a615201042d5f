#pragma once
// A tool executor for tests: records every call it is asked to run, with the
// number of chat requests the fake proxy had received at that moment, and
// answers from a script (then refuses as the default executor does).
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "ve_brain/orchestrator/tool_executor.hpp"

namespace ve_brain_test {

struct ExecutedCall {
    ve_brain::QueuedToolCall call;
    std::size_t requests_so_far = 0;
};

class FakeToolExecutor final : public ve_brain::AiToolExecutor {
public:
    explicit FakeToolExecutor(std::function<std::size_t()> request_count = {})
        : request_count_(std::move(request_count)) {}

    // Answers the next call (whatever its name) with `result`.
    void script(ve_brain::AiToolResult result);
    std::vector<ExecutedCall> calls() const;

    asio::awaitable<ve_brain::AiToolResult> execute(const ve_brain::Orchestrator& orchestrator,
                                                    const ve_brain::QueuedToolCall& call) override;

private:
    std::function<std::size_t()> request_count_;
    mutable std::mutex mutex_;
    std::deque<ve_brain::AiToolResult> script_;
    std::vector<ExecutedCall> calls_;
};

}  // namespace ve_brain_test
