#pragma once
// The seam through which the turn loop runs every tool that is neither the
// plan nor an editor tool. A failing tool is a result with `success` false,
// never an exception.
#include <asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "ve_brain/orchestrator/turn_records.hpp"

namespace ve_brain {

struct Orchestrator;

class AiToolExecutor {
public:
    virtual ~AiToolExecutor() = default;
    virtual asio::awaitable<AiToolResult> execute(const Orchestrator& orchestrator, const QueuedToolCall& call) = 0;
    // The answer execute() would give, when it can be had without waiting;
    // none sends the call to execute(). Most refusals are answered here.
    virtual std::optional<AiToolResult> answer_at_once(const Orchestrator& orchestrator, const QueuedToolCall& call);
};

// {"error":"Unknown tool: <name>"} with `success` false: the answer to a name
// no executor runs. The name is carried as the bytes of the error text.
AiToolResult unknown_tool_answer(std::string_view name);

// Answers every name with {"error":"Unknown tool: <name>"}: nothing metered can
// be reached by name until a real executor is installed.
class RefusingToolExecutor final : public AiToolExecutor {
public:
    asio::awaitable<AiToolResult> execute(const Orchestrator& orchestrator, const QueuedToolCall& call) override;
    std::optional<AiToolResult> answer_at_once(const Orchestrator& orchestrator, const QueuedToolCall& call) override;
};

}  // namespace ve_brain
