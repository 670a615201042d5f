/*
 * Decides where a model call goes and which token it carries, then posts the JSON and returns the
 * raw reply text. post_to_model asks cloudflare_ai_run_endpoint for the address, and turns
 * transport failures and non-success statuses into error strings. It does not parse the reply;
 * parse_failure_text supplies the message for when that step fails.
 */
#include "ve_brain/providers/cloudflare_ai/workers_ai_client.hpp"

#include <fmt/format.h>

#include "ve_brain/providers/hosts.hpp"
#include "ve_core/http/http_error.hpp"
#include "ve_core/http/request.hpp"
#include "ve_core/log.hpp"
#include "ve_core/utf8.hpp"

namespace ve_brain::providers::cloudflare_ai {
namespace {

namespace http = ve_core::http;

spdlog::logger& log() { return ve_core::log::logger("ve_brain::providers::cloudflare_ai"); }

constexpr std::size_t quoted_body_limit = 500;

}  // namespace

// Fills only the proxy address, its token and the client. The account, gateway and API token
// members keep their defaults, and the proxy form of the address uses neither account nor gateway.
WorkersAiConfig proxied_workers_ai_config(const AiProxyConfig& proxy, ve_core::http::HttpClient client) {
    WorkersAiConfig c;
    c.proxy_base_url = proxy.proxy_base_url;
    c.auth_jwt = proxy.auth_jwt;
    c.client = std::move(client);
    return c;
}

// The order of the tests matters: a proxy address wins for each model, and the id prefix is looked
// at only without one.
RunEndpoint cloudflare_ai_run_endpoint(const WorkersAiConfig& config, std::string_view model_id) {
    if (config.proxy_base_url) {
        // The proxy's own token is preferred, with the API token as the fallback.
        return {fmt::format("{}/v1/ai/run/{}", trimmed_base(*config.proxy_base_url), model_id),
                config.auth_jwt ? *config.auth_jwt : config.api_token};
    }
    // Ids such as "@cf/black-forest-labs/flux-2-dev" go to the account's own run address. Others,
    // such as "google/veo-3.1", go through the gateway below.
    if (model_id.starts_with("@cf/")) {
        return {fmt::format("{}/client/v4/accounts/{}/ai/run/{}", hosts::cloudflare_api, config.account_id, model_id),
                config.api_token};
    }
    return {fmt::format("{}/v1/{}/{}/workers-ai/{}", hosts::cloudflare_ai_gateway, config.account_id,
                        config.gateway_id, model_id),
            config.api_token};
}

std::string quoted_body(std::string_view body) { return ve_core::utf8::lossy(body); }

std::string parse_failure_text(const ve_core::json::Error& error, std::string_view body) {
    // Cut after the invalid bytes are replaced, so the cut lands on a character
    // start of the text actually shown.
    const std::string shown = quoted_body(body);
    return fmt::format("CloudflareAI parse response failed: {}\nBody: {}", error.text(),
                       ve_core::utf8_prefix(shown, quoted_body_limit));
}

// The config is held by reference and the model id as a view, and both are read across the await,
// so the caller must keep them alive until this finishes.
asio::awaitable<ve_core::expected<std::string, std::string>> post_to_model(const WorkersAiConfig& config,
                                                                           std::string_view model_id,
                                                                           std::string body_json) {
    RunEndpoint endpoint = cloudflare_ai_run_endpoint(config, model_id);
    // The address holds no secret in either form; the token never reaches a record.
    log().info("CloudflareAI: POST {} (model: {})", endpoint.url, model_id);

    // The address is moved out here, so it has to be logged first. The token stays in endpoint for
    // the next line.
    auto request = http::HttpRequest::post(std::move(endpoint.url));
    request.header("Authorization", "Bearer " + endpoint.token);
    request.header("Content-Type", "application/json");
    request.json(std::move(body_json));

    auto reply = co_await config.client.send(std::move(request));
    if (!reply.has_value()) {
        // The client collects the body with the status; a body over its cap is
        // the one failure that comes after the exchange itself.
        if (reply.error().kind() == http::HttpErrorKind::BodyTooLarge) {
            co_return ve_core::unexpected("CloudflareAI read body failed: " + reply.error().text());
        }
        co_return ve_core::unexpected("CloudflareAI request failed: " + reply.error().text());
    }
    // A reply that arrives with a non-success status is still an error, and its body is quoted
    // because it may explain the refusal.
    if (!reply->is_success()) {
        co_return ve_core::unexpected(
            fmt::format("CloudflareAI {} returned {}: {}", model_id, reply->status_text(), quoted_body(reply->body)));
    }
    co_return std::move(reply->body);
}

}  // namespace ve_brain::providers::cloudflare_ai
