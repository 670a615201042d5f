#pragma once
// One chat completion through the AI proxy: the request, up to five attempts
// while the service is overloaded, and the first choice of the reply.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "ve_brain/providers/credentials.hpp"
#include "ve_brain/providers/kimi/chat_message.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain::providers::kimi {

// The model both of this system's chat clients use.
inline constexpr std::string_view chat_model = "@cf/moonshotai/kimi-k2.7-code";

// The first choice of a reply.
struct ChatCompletion {
    std::optional<std::string> content;
    std::optional<std::string> reasoning_content;
    std::vector<ToolCallEntry> tool_calls;  // empty when the model made none
    std::string finish_reason;              // "stop" when the reply gives none
    friend bool operator==(const ChatCompletion&, const ChatCompletion&) = default;
};

// "kestrova-{pid}-{n}" and "kestrova-glm-{pid}-{n}".
std::string format_affinity_key(pid_t pid, std::uint64_t n);
std::string format_glm_affinity_key(pid_t pid, std::uint64_t n);
// The next key of this process's chat counter (and of the GLM counter); both
// counters start at 1 and never give one value twice.
std::string chat_affinity_key();
std::string glm_affinity_key();

// A client for the proxy: the chat model, a fresh affinity key, default HTTP
// settings (no overall time limit) and the shared timer sleeper.
ChatServiceConfig chat_client(AiProxyConfig proxy);

// The request body: model, messages, the tools when a list is given (with
// "tool_choice" "auto"), temperature (null when not finite), the token budget
// clamped to 512..24000, reasoning effort "high", and JSON mode when the
// budget asked for is 8000 or less. `buffer` is reused (emptied first) so a
// caller writing many bodies keeps its capacity.
std::string write_chat_request_body(const ChatServiceConfig& client, const std::vector<ChatMessage>& messages,
                                    std::optional<std::span<const ve_core::json::Value>> tools, float temperature,
                                    std::uint32_t max_tokens, std::string buffer = {});

// Failure texts of the client (the variable part follows each prefix).
inline constexpr std::string_view request_failed_prefix = "Kimi request failed: ";
inline constexpr std::string_view api_error_prefix = "Kimi API error ";
inline constexpr std::string_view parse_failed_prefix = "Failed to parse Kimi response: ";
inline constexpr std::string_view kimi_error_prefix = "Kimi error: ";
inline constexpr std::string_view no_response = "No response from Kimi";

// Sends the conversation and answers with the first choice or one error text.
// Status 429 or 503, or a body naming exhausted capacity, is retried up to five
// requests in all, waiting 800 ms × 2^attempt on the client's sleeper; any
// other failure ends the call. The arguments must outlive the returned task.
asio::awaitable<ve_core::expected<ChatCompletion, std::string>> chat_completion(
    const ChatServiceConfig& client, const std::vector<ChatMessage>& messages,
    std::optional<std::span<const ve_core::json::Value>> tools, float temperature, std::uint32_t max_tokens);

}  // namespace ve_brain::providers::kimi
