/*
 * Builds the URLs, and for some services the authorization, for calls to speech, image, chat,
 * music and workflow providers. Where a config can carry a proxy, the proxy wins over the direct
 * route and gets its own bearer token in place of the provider's key. Google calls without a proxy
 * go to Vertex when a project is set, and otherwise mostly to the Gemini API with the key in the
 * query. URL and header come from separate functions for several services, so both must be given
 * the same config.
 */
#include "ve_brain/providers/endpoints.hpp"

#include <fmt/format.h>

#include "ve_brain/providers/hosts.hpp"
#include "ve_core/http/percent_encoding.hpp"

namespace ve_brain::providers {

using ve_core::http::percent_encode;

namespace hosts {
std::string vertex_regional(std::string_view location) {
    return fmt::format("https://{}-aiplatform.googleapis.com", location);
}
}  // namespace hosts

namespace {

// model and method go in unescaped, so they must already be fit for a URL path.
std::string gemini_model_path(std::string_view model, std::string_view method) {
    return fmt::format("{}/v1beta/models/{}:{}", hosts::gemini_api, model, method);
}

// Starts the query itself, so the URL passed in must not have one yet.
std::string with_key(std::string url, std::string_view key) { return url + "?key=" + percent_encode(key); }

// The location appears twice, in the host name and in the path, and both come from the same
// argument.
std::string vertex_project_path(std::string_view location, std::string_view project, std::string_view model,
                                std::string_view method) {
    return fmt::format("{}/v1/projects/{}/locations/{}/publishers/google/models/{}:{}",
                       hosts::vertex_regional(location), project, location, model, method);
}

}  // namespace

// path must begin with a slash, since it follows "/v1" directly. The direct URL is built in both
// cases because proxy_url takes it as input.
std::string elevenlabs_url(const ProviderKeyConfig& config, std::string_view path) {
    std::string direct = fmt::format("{}/v1{}", hosts::elevenlabs, path);
    if (config.proxy) return proxy_url(config.proxy->proxy_base_url, "elevenlabs", direct);
    return direct;
}

void elevenlabs_auth_header(const ProviderKeyConfig& config, ve_core::http::HttpRequest& request) {
    if (config.proxy) request.header("Authorization", proxy_bearer(*config.proxy));
    else request.header("xi-api-key", config.api_key);
}

std::string sarvam_url(const ProviderKeyConfig& config, std::string_view path) {
    std::string direct = fmt::format("{}{}", hosts::sarvam, path);
    if (config.proxy) return proxy_url(config.proxy->proxy_base_url, "sarvam", direct);
    return direct;
}

void sarvam_auth_header(const ProviderKeyConfig& config, ve_core::http::HttpRequest& request) {
    if (config.proxy) request.header("Authorization", proxy_bearer(*config.proxy));
    else request.header("api-subscription-key", config.api_key);
}

// The order of the tests decides the route: proxy, then Vertex with a project, then Gemini with a
// key. With none of them set, the result is a Vertex address that names no project.
std::string google_model_url(const GoogleModelConfig& config, std::string_view model, std::string_view method) {
    if (config.proxy) return proxy_url(config.proxy->proxy_base_url, "google", gemini_model_path(model, method));
    if (config.project_id) return vertex_project_path(config.location, *config.project_id, model, method);
    if (config.api_key) return with_key(gemini_model_path(model, method), *config.api_key);
    return fmt::format("{}/v1/publishers/google/models/{}:{}", hosts::vertex_regional(config.location), model,
                       method);
}

// The second member is the authorization value. It stays empty on the direct route because the key
// is already in the query.
Endpoint gemini_generate_content_endpoint(const GeminiChatConfig& config) {
    std::string path = gemini_model_path(config.model, "generateContent");
    if (config.proxy) {
        return Endpoint{proxy_url(config.proxy->proxy_base_url, "google", path), proxy_bearer(*config.proxy)};
    }
    return Endpoint{with_key(std::move(path), config.api_key), std::nullopt};
}

ve_core::http::HttpClient http_client_180s() {
    ve_core::http::HttpClientOptions options;
    options.timeout = std::chrono::seconds(180);
    return ve_core::http::HttpClient(std::move(options));
}

namespace gemini_tts {
// On the project route the key is left out of the URL; generate_dialogue sends it as a bearer
// token instead.
std::string generate_content_url(const GoogleClientConfig& config, std::string_view model) {
    if (config.proxy) {
        return proxy_url(config.proxy->proxy_base_url, "google", gemini_model_path(model, "generateContent"));
    }
    if (config.project_id) return vertex_project_path(config.region, *config.project_id, model, "generateContent");
    return with_key(gemini_model_path(model, "generateContent"), config.api_key);
}
}  // namespace gemini_tts

namespace nano_banana {
// The project route has a fixed region here, where gemini_tts takes it from the config.
std::string generate_content_url(const GeminiImageConfig& config, std::string_view model) {
    if (config.proxy) {
        return proxy_url(config.proxy->proxy_base_url, "google", gemini_model_path(model, "generateContent"));
    }
    if (config.project_id) return vertex_project_path("us-central1", *config.project_id, model, "generateContent");
    return with_key(gemini_model_path(model, "generateContent"), config.api_key);
}
}  // namespace nano_banana

namespace kimi {
// The account id is part of the direct path only; the proxy path has no place for it.
Endpoint chat_endpoint(const ChatServiceConfig& config) {
    if (config.proxy) {
        return Endpoint{
            fmt::format("{}/v1/p/cloudflare/ai/v1/chat/completions", trimmed_base(config.proxy->proxy_base_url)),
            proxy_bearer(*config.proxy)};
    }
    return Endpoint{
        fmt::format("{}/client/v4/accounts/{}/ai/v1/chat/completions", hosts::cloudflare_api, config.account_id),
        "Bearer " + config.api_token};
}
}  // namespace kimi

namespace lyria {
// Without a project of its own the config falls back to a built-in one, on the proxy route too,
// because the project is settled before the proxy is tested.
std::string interactions_url(const GoogleModelConfig& config) {
    std::string_view project = config.project_id ? std::string_view(*config.project_id) : hosts::lyria_builtin_project;
    std::string direct = fmt::format("{}/v1beta1/projects/{}/locations/global/interactions", hosts::vertex_global, project);
    if (config.proxy) return proxy_url_gcloud(config.proxy->proxy_base_url, direct);
    return direct;
}
}  // namespace lyria

namespace roboflow {
std::string workflow_url(std::string_view workspace, std::string_view workflow_id) {
    return workflow_url(hosts::roboflow_serverless, workspace, workflow_id);
}

// host must come without a trailing slash, as one is added here. A workspace "a/b" becomes "a%2Fb"
// and stays a single segment.
std::string workflow_url(std::string_view host, std::string_view workspace, std::string_view workflow_id) {
    // Each name is one segment, so a "/" or "?" in it cannot change the route.
    return fmt::format("{}/{}/workflows/{}", host, ve_core::http::percent_encode(workspace),
                       ve_core::http::percent_encode(workflow_id));
}
}  // namespace roboflow

}  // namespace ve_brain::providers
