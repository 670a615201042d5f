#pragma once
// The assistant's tool executor: every tool call the turn loop does not claim
// as an editor tool ends here and gets an answer. Generation and analysis tools
// run their branch; editing and playback names get the editor action note; any
// other name is unknown. The executor reads the assistant's service
// configurations and changes nothing.
#include <asio/awaitable.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_brain/orchestrator/tool_result.hpp"
#include "ve_brain/orchestrator/turn_records.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain {

// What a branch gives: its result object, or the error text that becomes
// {"error": text}.
using ToolOutcome = ve_core::expected<ToolResult, std::string>;

// One tool's work, after its service check. `arguments` outlives the awaited call.
using ToolBranch = asio::awaitable<ToolOutcome> (*)(const Orchestrator& orchestrator,
                                                    const ve_core::json::Value& arguments);

// The assistant entry a tool needs before it reads any argument.
enum class ServiceEntry {
    WorkersAi,  // always present
    Deepgram,
    ElevenLabs,
    Sarvam,
    Roboflow,
    Veo,
    Lyria,
    Chirp,
    GeminiTts,
    VideoIntelligence,
    NanoBanana,
    Imagen,
};

bool service_configured(const Orchestrator& orchestrator, ServiceEntry entry);
// "Veo not configured" and its kin (empty for the Workers AI entry, which is always there).
std::string_view not_configured_text(ServiceEntry entry) noexcept;

struct ExecutorTool {
    std::string_view name;
    ServiceEntry needs;
    ToolBranch branch;
    // The text argument the branch checks first ("Missing <it>" when it is not
    // a JSON string); empty when its first check is another kind.
    std::string_view first_text = {};
};

// The tools the executor carries out itself, sorted byte-wise by name.
std::span<const ExecutorTool> executor_tools() noexcept;
// The editing and playback names answered with the editor action note, sorted.
std::span<const std::string_view> editor_side_tool_names() noexcept;

// Runs one call and never throws for a tool's failure: `tool` is the call's
// name, `result` the branch's object or {"error": text}. Names are compared
// whole and case-sensitively. `orchestrator` and `call` outlive the awaited call.
asio::awaitable<AiToolResult> execute_ai_tool(const Orchestrator& orchestrator, const QueuedToolCall& call);

// The answer of a call that needs no branch to run (an unknown or editor-side
// name, a service not configured, the branch's first text argument missing),
// exactly as execute_ai_tool gives it; none when the branch must run. Callers
// that answer many calls use it to skip the coroutine of execute_ai_tool.
std::optional<AiToolResult> answer_without_branch(const Orchestrator& orchestrator, const QueuedToolCall& call);

// The answer of a failed call: {"error": text}, `success` false.
AiToolResult tool_failure(ToolName tool, std::string_view text);

}  // namespace ve_brain
