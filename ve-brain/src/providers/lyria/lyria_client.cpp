/*
 * Requests a piece of music and returns its audio with up to two texts. generate_music finds the
 * credential, posts the JSON from request_body, and takes the reply through a fixed series of
 * checks: transport, status code, parsing, error object, generation status, outputs. Only then are
 * the outputs walked and the audio decoded. Each failure ends the call with a text for the caller,
 * and nothing is retried here.
 */
#include "ve_brain/providers/lyria/lyria_client.hpp"

#include <fmt/format.h>

#include "ve_brain/providers/credentials.hpp"
#include "ve_brain/providers/endpoints.hpp"
#include "ve_brain/providers/fallbacks.hpp"
#include "ve_brain/providers/log_excerpt.hpp"
#include "ve_brain/providers/lyria/lyria3_response.hpp"
#include "ve_brain/providers/request_text.hpp"
#include "ve_core/base64.hpp"
#include "ve_core/http/http_error.hpp"
#include "ve_core/http/request.hpp"
#include "ve_core/log.hpp"
#include "ve_core/utf8.hpp"

namespace ve_brain::providers::lyria {
namespace {

namespace http = ve_core::http;
using ve_core::unexpected;

spdlog::logger& log() { return ve_core::log::logger("ve_brain::providers::lyria"); }

// Limits how much of an unparsable reply is quoted in the error text.
constexpr std::size_t raw_quote_chars = 200;

// The bearer token, none when the request goes without one, or the lookup's failure.
ve_core::expected<std::optional<std::string>, std::string> credential(const GoogleModelClient& client) {
    // Tested first, so without a service account and a project id the request goes out with no
    // Authorization header, whatever else is configured.
    if (!client.use_service_account && !client.config.project_id) return std::optional<std::string>();
    // A proxy takes precedence over the service account and the API key, and gets its own token.
    if (client.config.proxy) return std::optional<std::string>(client.config.proxy->auth_jwt);
    if (client.use_service_account) {
        auto token = service_account_token();
        if (!token.has_value()) return unexpected(std::move(token.error()));
        return std::optional<std::string>(std::move(*token));
    }
    if (client.config.api_key) return std::optional<std::string>(*client.config.api_key);
    return unexpected(std::string("No authentication configured"));
}

}  // namespace

std::string request_body(const LyriaRequest& request) {
    return write_body([&](BodySink& s) {
        s.raw(R"({"model":)");
        s.quoted(request.model);
        s.raw(R"(,"input":[)");
        // Commas go before every entry but the first, so an empty input gives a valid empty list.
        bool first = true;
        for (const LyriaInput& input : request.input) {
            if (!first) s.raw(",");
            first = false;
            if (const auto* text = std::get_if<LyriaText>(&input)) {
                s.raw(R"({"type":"text","text":)");
                s.quoted(text->text);
                s.raw("}");
            } else {
                const auto& image = std::get<LyriaImage>(input);
                s.raw(R"({"type":"image","mime_type":)");
                s.quoted(image.mime_type);
                s.raw(R"(,"data":)");
                // The image bytes are raw in the request and encoded while the body is written.
                s.base64(image.data);
                s.raw("}");
            }
        }
        s.raw("]}");
    });
}

// Meant for the log: texts and image data are replaced by their kind and size, so a 3000-byte
// image shows as 4000 base64 chars.
std::string request_summary(const LyriaRequest& request) {
    std::string out = fmt::format("model={} input=[", log_excerpt(request.model, 100));
    bool first = true;
    for (const LyriaInput& input : request.input) {
        if (!first) out += ", ";
        first = false;
        if (std::holds_alternative<LyriaText>(input)) {
            out += "text";
        } else {
            const auto& image = std::get<LyriaImage>(input);
            out += fmt::format("image({}, {} base64 chars)", log_excerpt(image.mime_type, 100),
                               ve_core::base64::encoded_size(image.data.size()));
        }
    }
    out += ']';
    return out;
}

asio::awaitable<ve_core::expected<LyriaResult, std::string>> generate_music(const GoogleModelClient& client,
                                                                             const LyriaRequest& request,
                                                                             std::uint32_t duration_seconds) {
    std::string url = interactions_url(client.config);
    // The query is cut off before logging because it may carry parameters that do not belong in a
    // log.
    log().info("[Lyria] Sending request to: {}", without_query(url));
    log().info("[Lyria] Request: {}", request_summary(request));

    auto token = credential(client);
    if (!token.has_value()) co_return unexpected(std::move(token.error()));
    auto post = http::HttpRequest::post(std::move(url));
    post.header("Content-Type", "application/json");
    // The outer result was checked above; this tests the inner optional, which is empty when the
    // request goes without a token.
    if (*token) post.header("Authorization", "Bearer " + **token);
    post.json(request_body(request));

    auto reply = co_await client.http_client.send(std::move(post));
    if (!reply.has_value()) {
        // Here a reply did arrive but was too large to take in, so it is reported as a reading
        // failure rather than a failed request.
        if (reply.error().kind() == http::HttpErrorKind::BodyTooLarge) {
            co_return unexpected("Failed to read response: " + reply.error().text());
        }
        co_return unexpected("Request failed: " + reply.error().text());
    }
    if (!reply->is_success()) {
        log().error("[Lyria] API error {}: {}", reply->status_text(), log_excerpt(reply->body));
        // The caller gets the whole body, made valid UTF-8, while the log line above holds just an
        // excerpt.
        co_return unexpected(
            fmt::format("Lyria API error {}: {}", reply->status_text(), ve_core::utf8::lossy(reply->body)));
    }
    log().info("[Lyria] Response (first 500 chars): {}", log_excerpt(reply->body));

    auto parsed = Lyria3Response::from_json_text(reply->body);
    if (!parsed.has_value()) {
        co_return unexpected(fmt::format("Failed to parse response: {} - Raw: {}", parsed.error().text(),
                                         first_chars(reply->body, raw_quote_chars)));
    }
    // Drops the raw text, which can be large with encoded audio inside, before the audio is
    // decoded. Nothing below may read it.
    reply->body = std::string();
    if (parsed->error) {
        co_return unexpected("Lyria error: " + parsed->error->message.value_or(std::string(fallback::unknown_error)));
    }
    // A missing status is accepted. Any other word ends the call, so "processing" comes back as an
    // error and is not polled.
    if (parsed->status && *parsed->status != "success" && *parsed->status != "completed") {
        co_return unexpected("Lyria generation status: " + *parsed->status);
    }
    if (!parsed->outputs) co_return unexpected(std::string(fallback::no_outputs));

    LyriaResult result;
    // Stands unless an audio output names its own type.
    result.mime_type = "audio/mpeg";
    // The caller's figure handed back; it is neither measured from the audio nor sent in the
    // request.
    result.duration_seconds = duration_seconds;
    bool found = false;
    for (Lyria3Output& output : *parsed->outputs) {
        if (output.type == "text") {
            if (!output.text) continue;
            // The first two texts are kept in reply order; a third and later ones are dropped.
            if (!result.text_1) result.text_1 = std::move(*output.text);
            else if (!result.text_2) result.text_2 = std::move(*output.text);
        } else if (output.type == "audio") {
            if (output.data) {
                auto audio = fallback::decode_audio(*output.data);
                if (!audio.has_value()) co_return unexpected(std::move(audio.error()));
                // With several audio outputs the last one wins, and one that fails to decode ends
                // the call even if an earlier one was good.
                result.audio = std::move(*audio);
                found = true;
            }
            if (output.mime_type) result.mime_type = std::move(*output.mime_type);
        }
    }
    // Texts alone do not count as a result.
    if (!found) co_return unexpected(std::string(fallback::no_audio_data));
    co_return result;
}

}  // namespace ve_brain::providers::lyria
