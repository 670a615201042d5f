#pragma once
// The executor the assistant runs with: a name the model was not offered is
// unknown, however it is spelled, before any configuration check or request.
// Without this gate any name the model invents would reach metered generation
// that the user never agreed to. Offered names go on to execute_ai_tool.
#include <asio/awaitable.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ve_brain/orchestrator/tool_executor.hpp"

namespace ve_brain {

class OfferedToolExecutor final : public AiToolExecutor {
public:
    // Offers the launch list.
    OfferedToolExecutor() = default;
    // Offers exactly these names.
    explicit OfferedToolExecutor(std::set<std::string, std::less<>> offered) : offered_(std::move(offered)) {}

    bool is_offered(std::string_view name) const;

    asio::awaitable<AiToolResult> execute(const Orchestrator& orchestrator, const QueuedToolCall& call) override;
    std::optional<AiToolResult> answer_at_once(const Orchestrator& orchestrator, const QueuedToolCall& call) override;

private:
    std::optional<std::set<std::string, std::less<>>> offered_;
};

}  // namespace ve_brain
