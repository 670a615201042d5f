/*
 * Runs single tool calls against an assistant whose image and video requests go to a loopback
 * server. A test scripts the submit and poll replies, makes the call, then reads back the request
 * bodies, heads and waits. The server, the sleeper and the head store are members that exist
 * before the constructor body wires them into the assistant.
 */
#pragma once
// An assistant made by create_brain on a loopback proxy, with a recording
// sleeper for the video model's poll waits and the request heads as sent.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "executor_harness.hpp"
#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_core/sleeper.hpp"

namespace ve_brain_test {

inline constexpr std::string_view vertex_host = "us-central1-aiplatform.googleapis.com";
// This and the poll suffix are matched against the end of the request path, so tests need not
// spell out what comes before the model name.
inline constexpr std::string_view veo_submit_suffix = "veo-2.0-generate-001:predictLongRunning";
inline constexpr std::string_view veo_poll_suffix = "veo-2.0-generate-001:fetchPredictOperation";

struct GenerationHarness {
    explicit GenerationHarness(std::string jwt = "J") {
        ve_brain::BrainConfig config;
        config.proxy = ve_brain::providers::AiProxyConfig{fake.base_url(), std::move(jwt)};
        ve_core::http::HttpClientOptions options;
        // Captures the shared head store rather than the harness, so the hook stays valid for as
        // long as the client keeps it. The lock is the one the reader takes.
        options.request_head_hook = [heads = heads_](std::string_view head) {
            std::lock_guard lock(heads->mutex);
            heads->texts.emplace_back(head);
        };
        config.http_client = ve_core::http::HttpClient(std::move(options));
        config.sleeper = sleeper;
        brain = ve_brain::create_brain(std::move(config));
    }

    // One call through the executor, below the offer gate.
    ve_brain::AiToolResult call(std::string name, std::string_view arguments_json) {
        const auto queued = tool_call(std::move(name), parsed(arguments_json));
        return run_on_engine(ve_brain::execute_ai_tool(brain, queued));
    }

    // The result as compact text, or "error: <text>".
    static std::string shown(const ve_brain::AiToolResult& r) {
        if (r.success) return compact(r.result);
        const auto e = r.result.error_text();
        // A failed result without error text falls back to its compact JSON, so the reason still
        // shows in a failed comparison.
        return "error: " + (e ? *e : compact(r.result));
    }

    // Video model routes.
    void submit(int status, std::string body) {
        fake.script("POST", std::string(veo_submit_suffix), ve_test_http::ScriptedReply::json(status, std::move(body)),
                    ve_test_http::Match::Suffix);
    }
    void poll(int status, std::string body) {
        fake.script("POST", std::string(veo_poll_suffix), ve_test_http::ScriptedReply::json(status, std::move(body)),
                    ve_test_http::Match::Suffix);
    }
    // A started operation whose first poll is done with this `response`.
    void finished_with(std::string response_json) {
        // The poll reply repeats the operation name given by the submit reply. The response text
        // is pasted in unescaped, so it must itself be valid JSON: "{}" gives
        // {"name":"operations/1","done":true,"response":{}}.
        submit(200, R"({"name":"operations/1"})");
        poll(200, R"({"name":"operations/1","done":true,"response":)" + response_json + "}");
    }

    std::vector<ve_test_http::RecordedRequest> requests() const { return fake.requests(); }
    std::string last_body() const {
        const auto r = fake.requests();
        if (r.empty()) {
            ADD_FAILURE() << "no request was sent";
            return {};
        }
        return r.back().body;
    }
    // The first request whose path ends with `suffix`.
    std::string body_to(std::string_view suffix) const {
        // Returns the earliest match, so with several polls this is the first one's body. No match
        // adds a test failure and returns an empty string.
        for (const auto& r : fake.requests()) {
            if (r.path.ends_with(suffix)) return r.body;
        }
        ADD_FAILURE() << "no request to " << suffix;
        return {};
    }
    std::vector<std::string> heads() const {
        std::lock_guard lock(heads_->mutex);
        return heads_->texts;
    }
    std::vector<long> waits_ms() const {
        std::vector<long> out;
        for (const auto w : sleeper->waits()) out.push_back(static_cast<long>(w.count()));
        return out;
    }

    struct Heads {
        std::mutex mutex;
        std::vector<std::string> texts;
    };
    // Shared with the request hook, which holds its own reference to the same store.
    std::shared_ptr<Heads> heads_ = std::make_shared<Heads>();
    ve_test_http::FakeServer fake;
    std::shared_ptr<ve_core::RecordingSleeper> sleeper = std::make_shared<ve_core::RecordingSleeper>();
    ve_brain::Orchestrator brain;
};

}  // namespace ve_brain_test
