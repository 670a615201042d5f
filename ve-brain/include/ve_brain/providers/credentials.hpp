#pragma once
// The credential records of the provider clients. A client holding a proxy
// configuration always takes the proxied route; the keys serve only a client made
// with keys of its own (the assistant never makes one).
#include <memory>
#include <optional>
#include <string>

#include "ve_brain/providers/proxy.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/sleeper.hpp"

namespace ve_brain::providers {

// ElevenLabs and Sarvam.
struct ProviderKeyConfig {
    std::string api_key;
    std::optional<AiProxyConfig> proxy;
};

// Gemini speech, Google Text-to-Speech and Chirp.
struct GoogleClientConfig {
    std::string api_key;
    std::string region;
    std::optional<std::string> project_id;
    std::optional<AiProxyConfig> proxy;
};

// Imagen and Lyria.
struct GoogleModelConfig {
    std::string location;
    std::optional<std::string> api_key;
    std::optional<std::string> project_id;
    std::optional<AiProxyConfig> proxy;
};

// Gemini image editing.
struct GeminiImageConfig {
    std::string api_key;
    std::optional<std::string> project_id;
    std::optional<AiProxyConfig> proxy;
};

// The Gemini route of the demo generator's model client.
struct GeminiChatConfig {
    std::string api_key;
    std::string model;
    std::optional<AiProxyConfig> proxy;
};

// One chat model client: made once per conversation (and per demo provider
// choice), it keeps its model, its session-affinity key, its HTTP client and
// the sleeper its retry waits go through.
struct ChatServiceConfig {
    std::string account_id;
    std::string api_token;
    std::string model;
    // The "x-session-affinity" value of every request of this client.
    std::string affinity_key;
    std::optional<AiProxyConfig> proxy;
    ve_core::http::HttpClient http_client;
    std::shared_ptr<ve_core::Sleeper> sleeper = ve_core::default_sleeper();
};

// The token a Google request sends as "Bearer " + token: the proxy's, else the key.
std::string provider_auth_token(const GoogleClientConfig& config);

inline constexpr std::string_view service_account_unavailable =
    "Failed to create auth provider: service-account credentials are not available on this platform";

// Service-account credentials are not built on this platform: always the error above.
ve_core::expected<std::string, std::string> service_account_token();

}  // namespace ve_brain::providers
