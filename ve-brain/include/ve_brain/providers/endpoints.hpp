#pragma once
// Address and credential builders of the provider clients. Each has a proxied
// branch (taken whenever the record holds an AiProxyConfig) and a direct branch.
// The proxied branch is always built from the direct address without its "?key="
// part, so no key is ever forwarded to the proxy. Pure functions; nothing cached.
#include <optional>
#include <string>
#include <string_view>

#include "ve_brain/providers/credentials.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/http/request.hpp"

namespace ve_brain::providers {

// An address with the "Authorization" value to send with it, when there is one.
struct Endpoint {
    std::string url;
    std::optional<std::string> bearer;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// `path` begins with "/".
std::string elevenlabs_url(const ProviderKeyConfig& config, std::string_view path);
void elevenlabs_auth_header(const ProviderKeyConfig& config, ve_core::http::HttpRequest& request);

std::string sarvam_url(const ProviderKeyConfig& config, std::string_view path);
void sarvam_auth_header(const ProviderKeyConfig& config, ve_core::http::HttpRequest& request);

std::string google_model_url(const GoogleModelConfig& config, std::string_view model, std::string_view method);

Endpoint gemini_generate_content_endpoint(const GeminiChatConfig& config);

// An HTTP client whose requests end after 180 s (the demo generator's model calls).
// Building it cannot fail.
ve_core::http::HttpClient http_client_180s();

namespace gemini_tts {
std::string generate_content_url(const GoogleClientConfig& config, std::string_view model);
}

namespace nano_banana {
std::string generate_content_url(const GeminiImageConfig& config, std::string_view model);
}

namespace kimi {
Endpoint chat_endpoint(const ChatServiceConfig& config);
}

namespace lyria {
std::string interactions_url(const GoogleModelConfig& config);
}

namespace roboflow {
// On the serverless host; each name is percent-encoded as one path segment.
std::string workflow_url(std::string_view workspace, std::string_view workflow_id);
std::string workflow_url(std::string_view host, std::string_view workspace, std::string_view workflow_id);
}

}  // namespace ve_brain::providers
