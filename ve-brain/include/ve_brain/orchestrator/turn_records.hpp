#pragma once
// The values the turn loop keeps and hands out: a tool call waiting to run,
// one entry of the action log, an editor tool handed back to the caller, a
// tool executor's answer, and what one run of the loop ends with.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ve_brain/orchestrator/plan.hpp"
#include "ve_brain/orchestrator/tool_name.hpp"
#include "ve_brain/orchestrator/tool_result.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain {

struct QueuedToolCall {
    std::string id;
    std::string name;
    // Parsed from the model's text; null when that text did not parse.
    ve_core::json::Value arguments;
    // The reader's text when the model's arguments were not JSON: such a call
    // is answered with the failure and never run.
    std::optional<std::string> argument_error;
    friend bool operator==(const QueuedToolCall&, const QueuedToolCall&) = default;
};

// One executed (or refused) tool of the current user message.
struct ActionRecord {
    // The first in-progress step of the plan when the tool finished.
    std::optional<std::size_t> plan_step;
    std::string tool;
    std::optional<std::string> error;
    // The model's text that asked for the tool; only the first tool after an
    // answer carries it.
    std::optional<std::string> content;
    // Shared text, so copies of the log cost per record: a clip list or a
    // transcript can be megabytes. Empty when the tool gave none.
    ToolResult result;
    bool success = false;
};

// An editor tool the loop cannot run itself: the caller runs it against the
// project, records it and calls the loop again.
struct PendingEditorAction {
    std::string name;
    ve_core::json::Value arguments;
    std::string call_id;
    std::optional<std::string> content;
    friend bool operator==(const PendingEditorAction&, const PendingEditorAction&) = default;
};

struct AiToolResult {
    // The call's name.
    ToolName tool;
    // On failure an object whose "error" member holds the message.
    ToolResult result;
    bool success = false;
};

struct TurnOutcome {
    std::string text;
    std::vector<ActionRecord> actions;
    std::optional<PendingEditorAction> pending;
    std::optional<std::vector<PlanStep>> plan;
};

}  // namespace ve_brain
