/*
 * Runs Veo operations over HTTP: submits a request body, then polls the named operation until it
 * finishes, fails or runs out of attempts. The four video coroutines at the end differ only in the
 * body they build; run_long_running holds the whole sequence. The client's fields decide both the
 * URL and the credential, but in separate functions with their own order of precedence, so a
 * change to one needs a look at the other. Failures come back as text in the expected.
 */
#include "ve_brain/providers/veo/veo_client.hpp"

// g++ 12 pairs the coroutine frames' sized delete with the wrong new in the
// polling coroutine below; the runtime pairs them correctly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include "ve_brain/providers/credentials.hpp"
#include "ve_brain/providers/fallbacks.hpp"
#include "ve_brain/providers/hosts.hpp"
#include "ve_brain/providers/log_excerpt.hpp"
#include "ve_brain/providers/reply_body.hpp"
#include "ve_brain/providers/veo/long_running_response.hpp"
#include "ve_core/http/http_error.hpp"
#include "ve_core/http/percent_encoding.hpp"
#include "ve_core/log.hpp"
#include "ve_core/utf8.hpp"

namespace ve_brain::providers::veo {
namespace {

namespace http = ve_core::http;
using ve_core::unexpected;
using Outcome = ve_core::expected<VeoVideo, std::string>;

spdlog::logger& log() { return ve_core::log::logger("ve_brain::providers::veo"); }

// Dereferences project_id without a check, so callers test it first, as submit_url and poll_url
// do. The location is used twice, for the host and inside the path.
std::string project_path(const VeoClient& c, std::string_view model, std::string_view method) {
    return fmt::format("{}/v1/projects/{}/locations/{}/publishers/google/models/{}:{}",
                       hosts::vertex_regional(c.location), *c.project_id, c.location, model, method);
}

// The path names no project or location, but the location still picks the host.
std::string publishers_path(const VeoClient& c, std::string_view model, std::string_view method) {
    return fmt::format("{}/v1/publishers/google/models/{}:{}", hosts::vertex_regional(c.location), model, method);
}

std::string routed(const VeoClient& c, std::string direct) {
    if (c.proxy) return proxy_url_gcloud(c.proxy->proxy_base_url, direct);
    return direct;
}

http::HttpRequest json_post(std::string url, const std::string& token, std::string body) {
    auto request = http::HttpRequest::post(std::move(url));
    request.header("Content-Type", "application/json");
    // Whatever get_access_token returned is sent in this one form, be it the proxy's JWT, a
    // service account token or the API key.
    request.header("Authorization", "Bearer " + token);
    request.json(std::move(body));
    return request;
}

// The finished poll's payload, read from a reply body that is freed before the
// video is decoded out of it.
ve_core::expected<LongRunningResponse, std::string> read_poll_reply(http::HttpReply reply) {
    auto parsed = read_reply_body<LongRunningResponse>(http::HttpResult(std::move(reply)));
    if (!parsed.has_value()) {
        std::string text = parsed.error().text();
        // The cause, when there is one, follows the outer message after a colon, so the caller
        // gets both in one string.
        if (const auto& cause = parsed.error().cause()) text += ": " + cause->text();
        return unexpected(std::string(parse_poll_response_prefix) + text);
    }
    return std::move(*parsed);
}

}  // namespace

// A project id wins over an API key, and with neither the publisher path is used. The API key
// branch differs in host, in API version and in method, which is predict instead of
// predictLongRunning.
std::string submit_url(const VeoClient& client, std::string_view model) {
    if (client.project_id) return routed(client, project_path(client, model, "predictLongRunning"));
    if (client.api_key) {
        std::string direct = fmt::format("{}/v1beta/models/{}:predict", hosts::gemini_api, model);
        if (client.proxy) return proxy_url_gcloud(client.proxy->proxy_base_url, direct);
        // Only the direct URL carries the key. It is percent-encoded so that a character such as &
        // or + cannot change the query; the proxied URL above is built without it.
        return direct + "?key=" + ve_core::http::percent_encode(*client.api_key);
    }
    return routed(client, publishers_path(client, model, "predictLongRunning"));
}

// The URL depends on the client and the model alone. Which operation is meant travels in the body
// written by poll_body.
std::string poll_url(const VeoClient& client, std::string_view model) {
    if (client.project_id) return routed(client, project_path(client, model, "fetchPredictOperation"));
    return routed(client, publishers_path(client, model, "fetchPredictOperation"));
}

// The first match wins: the proxy's JWT, then the service account, then the API key. A client with
// a proxy therefore never reaches the other two.
asio::awaitable<ve_core::expected<std::string, std::string>> get_access_token(const VeoClient& client) {
    if (client.proxy) co_return client.proxy->auth_jwt;
    if (client.use_service_account) co_return service_account_token();
    if (client.api_key) co_return *client.api_key;
    co_return unexpected(std::string("No authentication configured"));
}

// The client is held by reference and the model as a view, so both must stay alive until the
// coroutine ends, through all the waits. The body is owned here and moved into the single submit
// request.
asio::awaitable<Outcome> run_long_running(const VeoClient& client, std::string_view model, std::string body) {
    // Only the name outlives the block below; the submit token and reply are destroyed there and
    // not kept through the polling.
    std::string name;
    {
        auto token = co_await get_access_token(client);
        if (!token.has_value()) co_return unexpected(std::move(token.error()));
        auto reply = co_await client.http_client.send(json_post(submit_url(client, model), *token, std::move(body)));
        if (!reply.has_value()) {
            // An oversized body gets its own wording, since the failure lies in reading the reply
            // and not in sending the request.
            if (reply.error().kind() == http::HttpErrorKind::BodyTooLarge) {
                co_return unexpected("Failed to read response: " + reply.error().text());
            }
            co_return unexpected("Request failed: " + reply.error().text());
        }
        if (!reply->is_success()) {
            // The error body may not be valid UTF-8, so it goes through a lossy conversion before
            // it joins the message.
            co_return unexpected(
                fmt::format("Veo API error {}: {}", reply->status_text(), ve_core::utf8::lossy(reply->body)));
        }
        log().info("[Veo] Initial response: {}", log_excerpt(reply->body));
        auto started = LongRunningResponse::from_json_text(reply->body);
        if (!started.has_value()) co_return unexpected(std::string(parse_lro_response_prefix) + started.error().text());
        // The error is tested before the name, so a reply that carries both counts as failed and
        // is not polled.
        if (started->error) co_return unexpected("Veo error: " + started->error->message);
        if (!started->name) co_return unexpected(std::string(fallback::no_operation_name_in_response));
        name = std::move(*started->name);
        log().info("[Veo] Started operation: {}", name);
    }

    // Each round sleeps first, so the first poll comes one interval after the submit, and a
    // timeout is reported only after max_polls intervals.
    for (int attempt = 1; attempt <= max_polls; ++attempt) {
        co_await client.sleeper->sleep(poll_interval);
        // The token is asked for again in each round instead of reusing the one from the submit,
        // because the polling can outlast a short-lived token.
        auto token = co_await get_access_token(client);
        if (!token.has_value()) co_return unexpected(std::move(token.error()));
        auto reply = co_await client.http_client.send(json_post(poll_url(client, model), *token, poll_body(name)));
        // A failed poll ends the whole run, be it in transport, status or parsing. Only a readable
        // reply with done absent or false leads to another round.
        if (!reply.has_value()) {
            if (reply.error().kind() == http::HttpErrorKind::BodyTooLarge) {
                co_return unexpected(std::string(parse_poll_response_prefix) + reply.error().text());
            }
            co_return unexpected("Poll request failed: " + reply.error().text());
        }
        if (!reply->is_success()) {
            co_return unexpected(
                fmt::format("Poll error {}: {}", reply->status_text(), ve_core::utf8::lossy(reply->body)));
        }
        // The reply is moved away here and must not be used below this point.
        auto polled = read_poll_reply(std::move(*reply));
        if (!polled.has_value()) co_return unexpected(std::move(polled.error()));
        // An error ends the run whether or not done is set.
        if (polled->error) co_return unexpected("Operation failed: " + polled->error->message);
        if (polled->done.value_or(false)) {
            log().info("[Veo] Operation completed after {} attempts", attempt);
            // The response may still be absent when done is true; extract_video turns that into an
            // error.
            co_return extract_video(polled->response);
        }
        log().info("[Veo] Polling attempt {}/{}", attempt, max_polls);
    }
    co_return unexpected(std::string(timed_out));
}

// The prompt and image views are read while the body is built, before the first network wait. The
// client is needed until the end.
asio::awaitable<Outcome> generate_video(const VeoClient& client, std::string_view prompt,
                                        std::optional<ByteView> image, std::int32_t duration_seconds,
                                        std::optional<VeoAspectRatio> ratio) {
    co_return co_await run_long_running(client, veo_model, generate_body(prompt, image, duration_seconds, ratio));
}

asio::awaitable<Outcome> inpaint_video(const VeoClient& client, ByteView video, std::optional<ByteView> mask,
                                       std::string_view prompt) {
    co_return co_await run_long_running(client, veo_model, inpaint_body(video, mask, prompt));
}

asio::awaitable<Outcome> interpolate_video(const VeoClient& client, ByteView start_frame, ByteView end_frame,
                                           std::optional<std::string_view> prompt, std::int32_t frame_count,
                                           std::int32_t fps) {
    co_return co_await run_long_running(client, veo_model,
                                        interpolate_body(start_frame, end_frame, prompt, frame_count, fps));
}

asio::awaitable<Outcome> outpaint_video(const VeoClient& client, ByteView video, VeoAspectRatio target,
                                        std::string_view prompt) {
    co_return co_await run_long_running(client, veo_model, outpaint_body(video, target, prompt));
}

}  // namespace ve_brain::providers::veo
