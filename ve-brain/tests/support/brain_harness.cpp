/*
 * Wires an assistant to a loopback server and plays the caller's side of a chat turn. Replies are
 * queued first. Driving a turn then begins it, runs the loop, hands each pending editor action to
 * a callback and records the answer before running again. The server, the sleeper and the captured
 * request heads live as long as the harness, while the assistant and its executor are replaced on
 * each fresh start.
 */
#include "brain_harness.hpp"

#include <utility>

#include "ve_brain/orchestrator/conversation_memory.hpp"
#include "ve_brain/orchestrator/turn_loop.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/runtime.hpp"

namespace ve_brain_test {

namespace json = ve_core::json;

// An absent content or reasoning leaves its key out, which differs from an empty string, and an
// empty call list likewise leaves out "tool_calls". Call arguments stay a JSON string and are not
// parsed here, so a test can script malformed ones.
std::string chat_reply_body(std::string finish_reason, std::optional<std::string> content,
                            std::optional<std::string> reasoning, std::vector<ScriptedCall> calls) {
    json::Object msg{{"role", "assistant"}};
    if (content) msg["content"] = *content;
    if (reasoning) msg["reasoning_content"] = *reasoning;
    if (!calls.empty()) {
        json::Array list;
        for (auto& c : calls) {
            list.push_back(json::Object{
                {"id", c.id},
                {"type", "function"},
                {"function", json::Object{{"name", c.name}, {"arguments", c.arguments}}},
            });
        }
        msg["tool_calls"] = std::move(list);
    }
    json::Object choice{{"index", 0}, {"message", std::move(msg)}, {"finish_reason", std::move(finish_reason)}};
    return json::write_compact(json::Object{{"choices", json::Array{std::move(choice)}}});
}

ve_brain::ChatMessage message(std::string role, std::optional<std::string> content) {
    ve_brain::ChatMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    return m;
}

BrainHarness::BrainHarness(std::string jwt) : jwt_(std::move(jwt)) { fresh_brain(); }

void BrainHarness::fresh_brain() {
    // Remembers the running total so later counts are relative: with 3 requests before this point
    // and 5 now, the count since the fresh start is 2. Captured heads and recorded waits are not
    // reset and carry on from earlier cases.
    requests_before_ = fake.request_count();
    // This callback and the head hook below capture the harness itself, so it must stay at the
    // same address and outlive the assistant's use of them.
    executor = std::make_shared<FakeToolExecutor>([this] { return fake.request_count(); });
    ve_core::http::HttpClientOptions options;
    options.request_head_hook = [this](std::string_view head) {
        std::lock_guard lock(heads_mutex_);
        heads_.emplace_back(head);
    };
    ve_brain::BrainConfig config;
    // The token is copied, not moved, because a later fresh start needs it again.
    config.proxy = ve_brain::providers::AiProxyConfig{fake.base_url(), jwt_};
    config.http_client = ve_core::http::HttpClient(options);
    config.sleeper = sleeper;
    config.executor = executor;
    brain = ve_brain::create_brain(std::move(config));
}

void BrainHarness::reply(std::string finish_reason, std::optional<std::string> content,
                         std::optional<std::string> reasoning, std::vector<ScriptedCall> calls) {
    fake.script("POST", chat_path,
                ve_test_http::ScriptedReply::json(
                    200, chat_reply_body(std::move(finish_reason), std::move(content), std::move(reasoning),
                                         std::move(calls))));
}

void BrainHarness::reply_status(int status, std::string body) {
    fake.script("POST", chat_path, ve_test_http::ScriptedReply::text(status, std::move(body)));
}

// There are two layers of failure. A runtime error is turned into text with a "runtime: " prefix,
// and otherwise the loop's own result, value or error, is passed on as it is.
ve_core::expected<ve_brain::TurnOutcome, std::string> BrainHarness::run() {
    auto r = ve_core::runtime::engine_runtime().block_on(ve_brain::run_turn(brain));
    if (!r.has_value()) return ve_core::unexpected("runtime: " + r.error().text());
    return std::move(*r);
}

std::vector<long> BrainHarness::waits_ms() const {
    std::vector<long> out;
    for (auto w : sleeper->waits()) out.push_back(static_cast<long>(w.count()));
    return out;
}

std::vector<std::string> BrainHarness::request_heads() const {
    std::lock_guard lock(heads_mutex_);
    return heads_;
}

DrivenTurn drive_turn(BrainHarness& h, std::string text,
                      const std::function<EditorReply(const ve_brain::PendingEditorAction&)>& editor) {
    ve_brain::begin_user_turn(h.brain, std::move(text));
    // A placeholder that the first pass of the loop overwrites.
    DrivenTurn out{ve_core::unexpected(std::string("not run")), {}};
    for (;;) {
        out.outcome = h.run();
        if (!out.outcome.has_value() || !out.outcome->pending) return out;
        // Copied because the next run replaces the outcome that holds it.
        const ve_brain::PendingEditorAction action = *out.outcome->pending;
        out.handed_back.push_back(action);
        EditorReply r = editor(action);
        // The answer must be recorded before the loop runs again, since the next run continues
        // from the brain's updated state.
        ve_brain::record_editor_action(h.brain, action, r.success, r.error,
                                       ve_brain::ToolResult(r.result),
                                       std::move(r.tool_message));
    }
}

}  // namespace ve_brain_test
