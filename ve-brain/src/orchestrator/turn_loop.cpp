/*
 * Drives one turn of the conversation: asks the model, queues the tool calls in its answer, runs
 * them one at a time and asks again, until there is a final answer, a chat error or the iteration
 * limit. Progress lives in the Orchestrator, so the loop can return in the middle when a call is
 * an editor action. The caller then carries that action out, reports it with record_editor_action
 * and calls run_turn again, which goes on with the rest of the queue.
 */
#include "ve_brain/orchestrator/turn_loop.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ve_brain/orchestrator/conversation_memory.hpp"
#include "ve_brain/orchestrator/tool_names.hpp"
#include "ve_brain/orchestrator/tool_reply.hpp"
#include "ve_core/debug_string.hpp"
#include "ve_core/invariant.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/log.hpp"
#include "ve_core/unicode.hpp"
#include "ve_core/utf8.hpp"

namespace ve_brain {
namespace {

namespace json = ve_core::json;

spdlog::logger& log() { return ve_core::log::logger("ve_brain::orchestrator"); }

constexpr float temperature = 1.0f;
constexpr std::uint32_t max_completion_tokens = 24'000;
// How much of the model's texts the log shows: enough to follow a turn, never
// a whole answer.
constexpr std::size_t logged_content_bytes = 100;
constexpr std::size_t logged_reasoning_bytes = 4096;
// Arguments are logged only when they fail to parse.
constexpr std::size_t logged_argument_bytes = 200;

std::string not_run_text(std::string_view parse_error) {
    return fmt::format("Arguments are not valid JSON ({}). The tool was not run; call it again with one JSON object.",
                       parse_error);
}

// Parses the raw arguments before the call is queued. A failure does not drop the call: it is
// queued with argument_error set, so that the model still gets a reply for its id.
QueuedToolCall queue_call(const ToolCallEntry& entry) {
    QueuedToolCall call;
    call.id = entry.id;
    call.name = entry.function.name;
    const std::string& raw = entry.function.arguments;
    auto parsed = json::parse_value(raw);
    if (parsed.has_value()) {
        call.arguments = std::move(*parsed);
        return call;
    }
    std::string error = parsed.error().text();
    const std::string_view shown = ve_core::utf8_prefix(raw, logged_argument_bytes);
    log().warn("Failed to parse tool arguments for {}: {} (arguments, {} bytes{}: {})", call.name, error, raw.size(),
               shown.size() < raw.size() ? fmt::format(", first {}", shown.size()) : std::string(),
               ve_core::debug_quote(shown));
    call.argument_error = std::move(error);
    return call;
}

// Answers the call without the executor and without an action record. The new steps replace the
// whole former plan rather than adding to it.
void answer_plan(Orchestrator& o, QueuedToolCall& call) {
    std::vector<PlanStep> steps;
    if (!call.argument_error) {
        auto plan = Plan::from_value(std::move(call.arguments));
        if (plan.has_value()) steps = std::move(plan->steps);
    }
    log().info("set_plan: {}", steps.size());
    o.plan = std::move(steps);
    o.messages.push_back(tool_message(std::move(call.id), R"({"ok":true})"));
}

// Enters a finished call twice: in the action list for the caller and in the messages for the
// model.
void record(Orchestrator& o, QueuedToolCall& call, ToolResult result, bool success) {
    ActionRecord entry;
    entry.plan_step = active_plan_step(o);
    entry.tool = call.name;
    if (!success) entry.error = result.error_text();
    // Taking last_content also clears it, so the text the model wrote beside a batch of calls goes
    // to the first recorded action only. Of three recorded calls, the second and third have none.
    entry.content = std::exchange(o.last_content, std::nullopt);
    // Built before the result is moved into the record, because it still reads the result.
    std::string reply = tool_reply_text(call.name, success, result);
    entry.result = std::move(result);
    entry.success = success;
    o.actions.push_back(std::move(entry));
    o.messages.push_back(tool_message(std::move(call.id), std::move(reply)));
}

AiToolExecutor& executor_of(Orchestrator& o) {
    // One refusing executor, made on first use, serves every orchestrator that has none of its
    // own.
    static RefusingToolExecutor refusing;
    return o.executor ? *o.executor : refusing;
}

// Copies the actions and the plan instead of moving them, because the orchestrator still needs
// both when the turn is resumed.
TurnOutcome outcome(const Orchestrator& o, std::string text) {
    TurnOutcome out;
    out.text = std::move(text);
    out.actions = o.actions;
    out.plan = o.plan;
    return out;
}

void log_answer(const ChatCompletion& answer) {
    if (answer.reasoning_content) {
        const std::string& reasoning = *answer.reasoning_content;
        const std::string_view shown = ve_core::utf8_prefix(reasoning, logged_reasoning_bytes);
        if (shown.size() < reasoning.size()) {
            log().info("Kimi reasoning: {} … ({} bytes in all)", shown, reasoning.size());
        } else {
            log().info("Kimi reasoning: {}", shown);
        }
    }
    const std::string_view content =
        answer.content ? ve_core::utf8_prefix(*answer.content, logged_content_bytes) : std::string_view{};
    log().info("Kimi finish_reason={} tool_calls={} content={}", answer.finish_reason, answer.tool_calls.size(),
               content);
}

// Prefers the model's own words. When they are absent or blank, a non-empty action list gives the
// short closing text; without actions, the finish reason decides between the cut-off text and the
// unusable-answer text.
std::string final_text(const Orchestrator& o, const ChatCompletion& answer) {
    if (answer.content && !ve_core::unicode::is_blank(*answer.content)) return *answer.content;
    if (!o.actions.empty()) return "Done!";
    if (answer.finish_reason == "length") return std::string(cut_off_text);
    return std::string(unusable_answer_text);
}

}  // namespace

asio::awaitable<ve_core::expected<TurnOutcome, std::string>> run_turn(Orchestrator& o) {
    VE_INVARIANT(static_cast<bool>(o.chat), "the assistant has a chat function");
    for (;;) {
        // Queued calls come before a new request: the model's message listing them is already in
        // the conversation, and each needs its reply there before the model is asked again.
        if (!o.pending_calls.empty()) {
            QueuedToolCall call = std::move(o.pending_calls.front());
            o.pending_calls.pop_front();
            if (call.name == "set_plan") {
                answer_plan(o, call);
                continue;
            }
            if (call.argument_error) {
                // Running it with no arguments would run the tool's defaults,
                // which the model never asked for.
                record(o, call, ToolResult::error(not_run_text(*call.argument_error)), false);
                continue;
            }
            // The call has left the queue, but neither a record nor a reply is written here:
            // record_editor_action adds both. Resuming without it would leave the model's call
            // unanswered in the conversation.
            if (classify_tool_name(call.name)) {
                log().info("Returning pending editor action: {} ({})", call.name, call.id);
                TurnOutcome out = outcome(o, "Executing: " + call.name);
                // The outcome's text was built from the name first, since the name is moved here.
                // last_content is copied, not taken, so that record_editor_action can still put it
                // into the action's record.
                out.pending = PendingEditorAction{std::move(call.name), std::move(call.arguments), std::move(call.id),
                                                  o.last_content};
                co_return out;
            }
            AiToolExecutor& executor = executor_of(o);
            // Answers that need no waiting come without a coroutine.
            std::optional<AiToolResult> result = executor.answer_at_once(o, call);
            if (!result) result = co_await executor.execute(o, call);
            // A failed tool does not end the turn: the failure is recorded and the model reads it
            // in the reply.
            record(o, call, std::move(result->result), result->success);
            continue;
        }

        // The count is of answers that asked for tools, not of single calls. It is tested only
        // once the queue is empty, so the calls of the last permitted answer still run.
        if (o.iteration_count >= max_iterations) co_return outcome(o, std::string(iteration_limit_text));

        trim_conversation(o);
        auto answer = co_await o.chat(o.chat_client, o.messages, o.tools.entries, temperature, max_completion_tokens);
        // A failed request adds no message, and the actions recorded so far stay in the
        // orchestrator.
        if (!answer.has_value()) co_return ve_core::unexpected(std::move(answer.error()));
        log_answer(*answer);

        if (answer->finish_reason == "tool_calls" && !answer->tool_calls.empty()) {
            // The queue and last_content are filled from the answer before its parts are moved
            // into the conversation below; in the other order they would read moved-from values.
            for (const auto& entry : answer->tool_calls) o.pending_calls.push_back(queue_call(entry));
            o.last_content = answer->content;
            o.messages.push_back(ChatMessage::assistant(std::move(answer->content),
                                                        std::move(answer->reasoning_content),
                                                        std::move(answer->tool_calls)));
            ++o.iteration_count;
            continue;
        }

        // A final answer: calls listed with any other finish reason are not run.
        std::string text = final_text(o, *answer);
        // The message gets the same text as the outcome, even a stock one, so the conversation
        // holds what the caller was told.
        ChatMessage reply;
        reply.role = "assistant";
        reply.content = text;
        o.messages.push_back(std::move(reply));
        co_return outcome(o, std::move(text));
    }
}

// Counterpart of record for an action carried out by the caller: the error and the reply text are
// passed in, not derived from the result.
void record_editor_action(Orchestrator& o, const PendingEditorAction& action, bool success,
                          std::optional<std::string> error, ToolResult result,
                          std::string tool_message_content) {
    ActionRecord entry;
    entry.plan_step = active_plan_step(o);
    entry.tool = action.name;
    entry.error = std::move(error);
    entry.content = std::exchange(o.last_content, std::nullopt);
    entry.result = std::move(result);
    entry.success = success;
    o.actions.push_back(std::move(entry));
    // The reply always carries a non-empty id, with a fixed word standing in when the action has
    // none.
    o.messages.push_back(
        tool_message(action.call_id.empty() ? std::string("unknown") : action.call_id, std::move(tool_message_content)));
}

}  // namespace ve_brain
