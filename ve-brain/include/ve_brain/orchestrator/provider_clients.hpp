#pragma once
// The outside AI services the assistant's tools call. Each entry keeps its
// own credentials record (with a copy of the proxy configuration) and its own
// HTTP client; an absent entry means the service is not configured.
#include <memory>
#include <optional>

#include "ve_brain/providers/cloudflare_ai/workers_ai_client.hpp"
#include "ve_brain/providers/credentials.hpp"
#include "ve_brain/providers/deepgram/deepgram_client.hpp"
#include "ve_brain/providers/roboflow/roboflow_client.hpp"
#include "ve_brain/providers/veo/veo_client.hpp"
#include "ve_brain/providers/video_intelligence/video_intelligence_client.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/sleeper.hpp"

namespace ve_brain {

template <class Config>
struct ProviderClient {
    Config config;
    ve_core::http::HttpClient http_client;
};

// The Google model clients (image and music generation) can also take their
// token from service-account credentials when they have no proxy.
struct GoogleModelClient {
    providers::GoogleModelConfig config;
    ve_core::http::HttpClient http_client;
    bool use_service_account = false;
};

struct ProviderClients {
    // The hosted generation models: always present, always through the proxy.
    providers::cloudflare_ai::WorkersAiConfig workers_ai;
    // The transcription service (made with an empty key and the proxy).
    std::optional<providers::deepgram::DeepgramConfig> deepgram;
    std::optional<ProviderClient<providers::ProviderKeyConfig>> elevenlabs;
    std::optional<ProviderClient<providers::ProviderKeyConfig>> sarvam;
    std::optional<ProviderClient<providers::GoogleClientConfig>> chirp;
    std::optional<ProviderClient<providers::GoogleClientConfig>> gemini_tts;
    std::optional<GoogleModelClient> lyria;
    std::optional<GoogleModelClient> imagen;
    std::optional<ProviderClient<providers::GeminiImageConfig>> nano_banana;
    // The video model; its poll waits go through the assistant's sleeper.
    std::optional<providers::veo::VeoClient> veo;
    // Video analysis; its poll waits go through the assistant's sleeper.
    std::optional<providers::video_intelligence::VideoIntelligenceClient> video_intelligence;
    // The segmentation service: absent as the assistant is made, so its tools
    // report that it is not configured.
    std::optional<providers::roboflow::RoboflowConfig> roboflow;
};

// The Google project the proxied Google clients name; the proxy substitutes its own.
inline constexpr std::string_view placeholder_project = "__PROJECT__";
inline constexpr std::string_view google_region = "us-central1";

// Every entry the assistant makes, each with a copy of `proxy` and of `http_client`;
// the video model's poll waits go through `sleeper`.
ProviderClients default_provider_clients(const providers::AiProxyConfig& proxy,
                                         const ve_core::http::HttpClient& http_client,
                                         std::shared_ptr<ve_core::Sleeper> sleeper = ve_core::default_sleeper());

}  // namespace ve_brain
