#pragma once
// One user message, driven through the chat model: queued tool calls run one at
// a time (the plan is answered here, editor tools go back to the caller, the
// rest to the tool executor); with the queue empty the memory is trimmed and
// sent with the offered tools, and the answer either queues more calls or ends
// the turn with its text.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain {

// Chat requests one user message may make.
inline constexpr std::uint32_t max_iterations = 50;

inline constexpr std::string_view iteration_limit_text =
    "Reached maximum tool iterations. Please try a simpler request.";
inline constexpr std::string_view cut_off_text =
    "I got stuck thinking through that and ran out of space before doing anything. Could you make the request a "
    "bit more specific (e.g. which track, which order)?";
inline constexpr std::string_view unusable_answer_text =
    "I wasn't sure how to handle that without doing something you didn't ask for. Could you rephrase with more "
    "detail?";

// Runs until the turn ends (the reply text) or the next queued call is an
// editor tool (text "Executing: <name>" and the pending action). Called again
// after a pending action, it goes on where it stopped. Fails with the chat
// request's error text; the memory then keeps what the turn appended before.
// Runs on the engine's runtime; `orchestrator` must outlive the call.
asio::awaitable<ve_core::expected<TurnOutcome, std::string>> run_turn(Orchestrator& orchestrator);

// The caller's record of an editor action it ran: an action-log entry (plan
// step now, the model's text moved into it) and the tool message with the
// given content, answering the action's call id ("unknown" when it has none).
void record_editor_action(Orchestrator& orchestrator, const PendingEditorAction& action, bool success,
                          std::optional<std::string> error, ToolResult result,
                          std::string tool_message_content);

}  // namespace ve_brain
