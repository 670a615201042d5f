/*
 * Builds the set of provider clients that reach their services through one proxy configuration and
 * share the HTTP client passed in.
 */
#include "ve_brain/orchestrator/provider_clients.hpp"

#include <string>

namespace ve_brain {

ProviderClients default_provider_clients(const providers::AiProxyConfig& proxy,
                                         const ve_core::http::HttpClient& http_client,
                                         std::shared_ptr<ve_core::Sleeper> sleeper) {
    // The braces below fill fields by position. Region and project are both strings, so swapping
    // them would still compile.
    const std::string region(google_region);
    const std::string project(placeholder_project);
    ProviderClients c;
    c.workers_ai = providers::cloudflare_ai::proxied_workers_ai_config(proxy, http_client);
    c.deepgram.emplace(providers::deepgram::DeepgramConfig{{}, proxy, http_client});
    c.elevenlabs.emplace(ProviderClient<providers::ProviderKeyConfig>{{{}, proxy}, http_client});
    c.sarvam.emplace(ProviderClient<providers::ProviderKeyConfig>{{{}, proxy}, http_client});
    c.chirp.emplace(ProviderClient<providers::GoogleClientConfig>{{{}, region, project, proxy}, http_client});
    // No project is given here, nor to imagen and video_intelligence, while chirp, lyria and veo
    // get the placeholder.
    c.gemini_tts.emplace(ProviderClient<providers::GoogleClientConfig>{{{}, region, std::nullopt, proxy}, http_client});
    c.lyria.emplace(GoogleModelClient{{region, std::nullopt, project, proxy}, http_client, false});
    c.imagen.emplace(GoogleModelClient{{region, std::nullopt, std::nullopt, proxy}, http_client, false});
    c.nano_banana.emplace(ProviderClient<providers::GeminiImageConfig>{{{}, std::nullopt, proxy}, http_client});
    // A null sleeper falls back to the default one. It is copied, not moved, because
    // video_intelligence needs it again below.
    c.veo.emplace(providers::veo::VeoClient{region, std::nullopt, project, proxy, http_client, false,
                                            sleeper ? sleeper : ve_core::default_sleeper()});
    c.video_intelligence.emplace(providers::video_intelligence::VideoIntelligenceClient{
        region, std::nullopt, std::nullopt, proxy, http_client, true, sleeper ? sleeper : ve_core::default_sleeper()});
    return c;
}

}  // namespace ve_brain
