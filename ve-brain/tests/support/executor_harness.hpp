#pragma once
// An assistant made by create_brain on a loopback proxy, and helpers that run
// one executor call (or any coroutine) on the engine runtime.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_brain/orchestrator/turn_records.hpp"
#include "ve_brain/tools/ai_tool_executor.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/runtime.hpp"
#include "ve_test_http/fake_server.hpp"

namespace ve_brain_test {

template <class T>
T run_on_engine(asio::awaitable<T> body) {
    auto r = ve_core::runtime::engine_runtime().block_on(std::move(body));
    if (!r.has_value()) {
        ADD_FAILURE() << "runtime: " << r.error().text();
        return T{};
    }
    return std::move(*r);
}

inline ve_core::json::Value parsed(std::string_view text) {
    auto v = ve_core::json::parse_value(text);
    if (!v.has_value()) {
        ADD_FAILURE() << "fixture is not JSON: " << text;
        return {};
    }
    return std::move(*v);
}

inline std::string compact(const ve_core::json::Value& v) { return ve_core::json::write_compact(v); }
inline std::string compact(const ve_brain::ToolResult& r) { return std::string(r.text()); }

// A member of a result read back from its text; null when there is none.
inline ve_core::json::Value member(const ve_brain::ToolResult& r, std::string_view key) {
    const ve_core::json::Value tree = r.tree();
    const ve_core::json::Value* m = tree.find(key);
    return m != nullptr ? *m : ve_core::json::Value(nullptr);
}

inline ve_brain::QueuedToolCall tool_call(std::string name, ve_core::json::Value arguments) {
    ve_brain::QueuedToolCall call;
    call.id = "call-1";
    call.name = std::move(name);
    call.arguments = std::move(arguments);
    return call;
}

struct ExecutorHarness {
    explicit ExecutorHarness(std::string jwt = "J", ve_core::http::HttpClientOptions options = {}) {
        ve_brain::BrainConfig config;
        config.proxy = ve_brain::providers::AiProxyConfig{fake.base_url(), std::move(jwt)};
        config.http_client = ve_core::http::HttpClient(std::move(options));
        brain = ve_brain::create_brain(std::move(config));
    }

    // One call straight through the executor, below the offer gate.
    ve_brain::AiToolResult call(std::string name, std::string_view arguments_json) {
        return call_with(std::move(name), parsed(arguments_json));
    }
    ve_brain::AiToolResult call_with(std::string name, ve_core::json::Value arguments) {
        const auto queued = tool_call(std::move(name), std::move(arguments));
        return run_on_engine(ve_brain::execute_ai_tool(brain, queued));
    }

    // The body of the last request the fake received.
    std::string last_body() const {
        const auto requests = fake.requests();
        if (requests.empty()) {
            ADD_FAILURE() << "no request was sent";
            return {};
        }
        return requests.back().body;
    }

    void reply(std::string model_id, int status, std::string body) {
        fake.script("POST", "/v1/ai/run/" + model_id, ve_test_http::ScriptedReply::json(status, std::move(body)));
    }

    ve_test_http::FakeServer fake;
    ve_brain::Orchestrator brain;
};

}  // namespace ve_brain_test
