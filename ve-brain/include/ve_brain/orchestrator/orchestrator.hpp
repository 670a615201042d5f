#pragma once
// The engine's one assistant: the chat client, the clients of the outside AI
// services its tools use, the conversation memory (system message first), the
// tools offered to the model and the working state of the user message being
// handled. Nothing here locks: every function that takes an Orchestrator
// expects the caller's exclusive use of it.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/orchestrator/plan.hpp"
#include "ve_brain/orchestrator/provider_clients.hpp"
#include "ve_brain/orchestrator/tool_executor.hpp"
#include "ve_brain/orchestrator/turn_records.hpp"
#include "ve_brain/providers/credentials.hpp"
#include "ve_brain/providers/kimi/chat_completion.hpp"
#include "ve_brain/providers/kimi/chat_message.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/sleeper.hpp"

namespace ve_brain {

using providers::kimi::ChatCompletion;
using providers::kimi::ChatMessage;
using providers::kimi::ToolCallEntry;

// Sends one chat request; the chat client's request by default, an in-process
// stand-in in benchmarks. The arguments outlive the awaited call.
using ChatFunction = std::function<asio::awaitable<ve_core::expected<ChatCompletion, std::string>>(
    const providers::ChatServiceConfig& client, const std::vector<ChatMessage>& messages,
    std::optional<std::span<const ve_core::json::Value>> tools, float temperature, std::uint32_t max_tokens)>;

// The offered tool list: process-wide, built once and shared read-only, with
// its compact text.
struct OfferedToolList {
    std::span<const ve_core::json::Value> entries;
    std::string_view compact_json;
};

struct Orchestrator {
    providers::ChatServiceConfig chat_client;
    ProviderClients provider_clients;
    std::vector<ChatMessage> messages;
    OfferedToolList tools;

    // Working state of the current user message.
    std::deque<QueuedToolCall> pending_calls;
    std::vector<ActionRecord> actions;
    std::optional<std::string> last_content;
    std::optional<std::vector<PlanStep>> plan;
    std::uint32_t iteration_count = 0;

    std::shared_ptr<AiToolExecutor> executor;
    ChatFunction chat;
};

struct BrainConfig {
    // Both members must be non-empty.
    std::optional<providers::AiProxyConfig> proxy;
    // Copied into every client the assistant makes.
    ve_core::http::HttpClient http_client;
    // Where the chat client's retry waits go.
    std::shared_ptr<ve_core::Sleeper> sleeper = ve_core::default_sleeper();
    // OfferedToolExecutor (the launch list) when none is given.
    std::shared_ptr<AiToolExecutor> executor;
};

inline constexpr std::string_view missing_proxy_configuration =
    "AI proxy configuration (proxy_base_url and auth_jwt) is required";

// A new assistant whose memory holds only the system message. Throws
// ve_core::InvariantViolation with `missing_proxy_configuration` when the proxy
// address or token is absent or empty (the engine always passes both); nothing
// is made then and no session key is drawn.
Orchestrator create_brain(BrainConfig config);

}  // namespace ve_brain
