#pragma once
// The request cycle shared by every hosted generation model: one JSON POST to
// the address that names the model, and the reply's payload read from the
// envelope or, failing that, bare. The assistant always goes through the AI
// proxy; the direct account and gateway addresses serve a configuration made
// with keys of its own.
#include <asio/awaitable.hpp>

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ve_brain/providers/cloudflare_ai/workers_ai_response.hpp"
#include "ve_brain/providers/proxy.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/json/error.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_brain::providers::cloudflare_ai {

// Read-only while requests run; concurrent requests share it.
struct WorkersAiConfig {
    std::string account_id;  // direct forms only
    std::string api_token;   // direct forms, and the proxied form when there is no auth_jwt
    std::string gateway_id;  // direct gateway form only
    std::optional<std::string> proxy_base_url;
    std::optional<std::string> auth_jwt;
    // No overall time limit: a generation waits as long as the connection lives.
    ve_core::http::HttpClient client;
};

// The assistant's configuration: no direct credentials, every request proxied.
WorkersAiConfig proxied_workers_ai_config(const AiProxyConfig& proxy, ve_core::http::HttpClient client);

struct RunEndpoint {
    std::string url;
    std::string token;
    friend bool operator==(const RunEndpoint&, const RunEndpoint&) = default;
};

// Proxied: base (trailing "/" removed) + "/v1/ai/run/" + model id, with auth_jwt
// (else api_token). Direct: the account address for "@cf/" models, the gateway
// address for every other id, both with api_token.
RunEndpoint cloudflare_ai_run_endpoint(const WorkersAiConfig& config, std::string_view model_id);

// A request body writes itself as one JSON object, its keys in the model
// family's order and absent optional members left out.
template <class B>
concept RequestBody = requires(const B& body, ve_core::json::Writer& w) { body.write_json(w); };

template <RequestBody B>
std::string body_text(const B& body) {
    ve_core::json::Writer w;
    body.write_json(w);
    return std::move(w).take();
}

// Logs and sends one request; gives a 2xx reply's whole body, or the cycle's
// failure text ("CloudflareAI request failed: …", "CloudflareAI read body
// failed: …", "CloudflareAI <model> returned <status>: <body>").
asio::awaitable<ve_core::expected<std::string, std::string>> post_to_model(const WorkersAiConfig& config,
                                                                           std::string_view model_id,
                                                                           std::string body_json);

// "CloudflareAI parse response failed: <error>\nBody: <at most 500 bytes of the body>".
std::string parse_failure_text(const ve_core::json::Error& error, std::string_view body);

// A reply body quoted in a failure text: each invalid UTF-8 sequence becomes
// U+FFFD, so the text stays valid wherever it is shown or stored.
std::string quoted_body(std::string_view body);

// One exchange, no retry: the reply's payload record, or the failure text.
// `config` must outlive the awaited call.
template <class Reply, RequestBody Body>
asio::awaitable<ve_core::expected<Reply, std::string>> run(const WorkersAiConfig& config, std::string model_id,
                                                           Body body) {
    std::string text = body_text(body);
    auto reply = co_await post_to_model(config, model_id, std::move(text));
    if (!reply.has_value()) co_return ve_core::unexpected(std::move(reply.error()));
    auto payload = read_workers_ai_payload<Reply>(*reply);
    if (!payload.has_value()) co_return ve_core::unexpected(parse_failure_text(payload.error(), *reply));
    co_return std::move(*payload);
}

// What a generation gives: the media reference the service returned (base64
// data or an address, passed on undecoded) and the exact model id posted to.
struct GeneratedMedia {
    std::string reference;
    std::string model_id;
    friend bool operator==(const GeneratedMedia&, const GeneratedMedia&) = default;
};

}  // namespace ve_brain::providers::cloudflare_ai
