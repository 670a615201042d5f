#pragma once
// An assistant wired to a loopback proxy with scripted chat replies, a
// recording sleeper and the fake tool executor, plus a driver that plays the
// engine operation around the turn loop.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_tool_executor.hpp"
#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_brain/orchestrator/turn_records.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/sleeper.hpp"
#include "ve_test_http/fake_server.hpp"

namespace ve_brain_test {

inline constexpr const char* chat_path = "/v1/p/cloudflare/ai/v1/chat/completions";

struct ScriptedCall {
    std::string id;
    std::string name;
    std::string arguments;  // the text exactly as the model writes it
};

// The body of one chat reply with a single choice.
std::string chat_reply_body(std::string finish_reason, std::optional<std::string> content,
                            std::optional<std::string> reasoning = std::nullopt,
                            std::vector<ScriptedCall> calls = {});

ve_brain::ChatMessage message(std::string role, std::optional<std::string> content);

class BrainHarness {
public:
    explicit BrainHarness(std::string jwt = "J");

    // A new assistant and executor on the same loopback proxy, so a table of
    // cases pays for one server; request counts then go on from the last case.
    void fresh_brain();
    std::size_t requests_since_fresh() const { return fake.request_count() - requests_before_; }

    // Queues one 200 reply on the chat route.
    void reply(std::string finish_reason, std::optional<std::string> content,
               std::optional<std::string> reasoning = std::nullopt, std::vector<ScriptedCall> calls = {});
    void reply_status(int status, std::string body);

    // One run of the loop, awaited on the engine runtime.
    ve_core::expected<ve_brain::TurnOutcome, std::string> run();

    std::vector<long> waits_ms() const;
    std::vector<std::string> request_heads() const;

    ve_test_http::FakeServer fake;
    std::shared_ptr<ve_core::RecordingSleeper> sleeper = std::make_shared<ve_core::RecordingSleeper>();
    std::shared_ptr<FakeToolExecutor> executor;
    ve_brain::Orchestrator brain;

private:
    std::string jwt_;
    std::size_t requests_before_ = 0;
    mutable std::mutex heads_mutex_;
    std::vector<std::string> heads_;
};

// What the caller's editor does with a pending action.
struct EditorReply {
    bool success = true;
    std::optional<std::string> error;
    ve_core::json::Value result = ve_core::json::Object{{"type", "Ok"}};
    std::string tool_message = "X";
};

struct DrivenTurn {
    ve_core::expected<ve_brain::TurnOutcome, std::string> outcome;
    std::vector<ve_brain::PendingEditorAction> handed_back;
};

// Begins the user turn with `text`, then runs the loop, recording each pending
// action with `editor`'s reply, until an outcome without one (or an error).
DrivenTurn drive_turn(BrainHarness& h, std::string text,
                      const std::function<EditorReply(const ve_brain::PendingEditorAction&)>& editor =
                          [](const ve_brain::PendingEditorAction&) { return EditorReply{}; });

}  // namespace ve_brain_test
