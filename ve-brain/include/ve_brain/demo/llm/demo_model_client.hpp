#pragma once
// The demo generator's one-call model client: a system prompt, a user prompt and an
// output budget go in, the model's reply text comes out. Three services (Kimi and
// GLM chat, Gemini generate-content) sit behind the same outer policy: two
// attempts, each under a time limit, a growing pause between them, and an
// immediate stop on authorisation errors. Nothing here is logged.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ve_brain/providers/credentials.hpp"
#include "ve_brain/providers/proxy.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/sleeper.hpp"

namespace ve_brain::demo::llm {

enum class DemoProvider { Kimi, Glm, Gemini };

// "Kimi", "GLM", "Gemini": the name the client's texts give the service.
std::string_view provider_label(DemoProvider provider) noexcept;

inline constexpr std::string_view kimi_demo_model = "@cf/moonshotai/kimi-k2.7-code";
inline constexpr std::string_view glm_demo_model = "@cf/zai-org/glm-5.2";
inline constexpr std::string_view gemini_demo_model = "gemini-3.1-pro-preview";

// Far above a 32,000-token document; a larger reply fails as unreadable.
inline constexpr std::size_t demo_reply_cap = std::size_t{16} << 20;

// How one provider is asked for a reply of budget m.
struct ProviderSettings {
    std::chrono::seconds attempt_limit{0};
    float temperature = 0;
    std::uint32_t output_tokens = 0;
    bool json_format = false;
    friend bool operator==(const ProviderSettings&, const ProviderSettings&) = default;
};

// Kimi: 120 s below m = 16,000 else 180 s, 0.6, m within 8,000..24,000, JSON when m ≤ 8,000.
// GLM: 120 s / 240 s, 0.35, m within 512..24,000, JSON when m ≤ 8,000.
// Gemini: 150 s / 240 s, 0.6, m as it is, never JSON.
ProviderSettings provider_settings(DemoProvider provider, std::uint32_t m) noexcept;

// What a client may be told beyond its provider's table.
struct DemoClientSettings {
    // Every attempt's time limit in place of the table's (tests shorten it); the
    // timed-out texts still name the table's value.
    std::optional<std::chrono::milliseconds> attempt_limit;
    std::size_t max_reply_bytes = demo_reply_cap;
};

// Kimi: the assistant's chat client with the demo model and a chat affinity key.
struct KimiModel {
    providers::ChatServiceConfig chat;
};

// GLM: the same chat route and body as Kimi, sent and read here.
struct GlmModel {
    std::string access_token;
    std::string endpoint;  // base without trailing "/" + the chat route
    std::string model;
    std::string affinity_key;
    ve_core::http::HttpClient http;  // whole request limited to 180 s
};

// Gemini: generate-content through the proxy's Google route.
struct GeminiModel {
    std::string access_token;
    std::string proxy_base;
    std::string model;
    ve_core::http::HttpClient http;
};

class DemoModelClient {
public:
    static DemoModelClient kimi(const providers::AiProxyConfig& proxy);
    static DemoModelClient glm(const providers::AiProxyConfig& proxy);
    static DemoModelClient gemini(const providers::AiProxyConfig& proxy);

    DemoProvider provider() const noexcept { return static_cast<DemoProvider>(model.index()); }
    // The HTTP client the provider's requests go through.
    ve_core::http::HttpClient& http_client() noexcept;
    // The "x-session-affinity" value of the chat providers; empty for Gemini.
    std::string_view affinity_key() const noexcept;

    // The reply exactly as the model sent it, or one human-readable error text.
    // Runs on the awaiting coroutine's executor (on a strand of its own); the
    // client must outlive the call. Concurrent calls share nothing but the client.
    asio::awaitable<ve_core::expected<std::string, std::string>> complete(std::string system, std::string user,
                                                                          std::uint32_t max_tokens) const;

    std::variant<KimiModel, GlmModel, GeminiModel> model;
    // Every pause of a call: between attempts and between GLM's sends.
    std::shared_ptr<ve_core::Sleeper> sleeper = ve_core::default_sleeper();
    DemoClientSettings settings;
};

// Whether an error ends a call at once: it holds "401" or "403", or "unauthorized"
// in any ASCII letter case.
bool is_authorisation_failure(std::string_view error) noexcept;

}  // namespace ve_brain::demo::llm
