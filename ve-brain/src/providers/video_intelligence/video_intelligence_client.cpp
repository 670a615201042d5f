/*
 * Sends a video to the annotation service and waits for the outcome. run_annotation posts a JSON
 * body, reads the operation from the reply, and, unless it is already finished, polls the
 * operation's URL until it is done, fails or the number of polls runs out. The body is assembled
 * as text around the base64 video, so that large string is written once into a buffer reserved in
 * advance. Requests go to the service host directly or through the client's proxy, and each one
 * obtains its own bearer token. Failures come back as text in the expected, with prefixes that
 * tell the stages apart.
 */
#include "ve_brain/providers/video_intelligence/video_intelligence_client.hpp"

// g++ 12 pairs the coroutine frames' sized delete with the wrong new in the
// polling coroutine below; the runtime pairs them correctly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include <utility>

#include "ve_brain/providers/credentials.hpp"
#include "ve_brain/providers/fallbacks.hpp"
#include "ve_brain/providers/hosts.hpp"
#include "ve_brain/providers/log_excerpt.hpp"
#include "ve_brain/providers/reply_body.hpp"
#include "ve_core/base64.hpp"
#include "ve_core/http/http_error.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/log.hpp"
#include "ve_core/utf8.hpp"

namespace ve_brain::providers::video_intelligence {
namespace {

namespace http = ve_core::http;
using ve_core::unexpected;
using Outcome = ve_core::expected<VideoAnalysis, std::string>;

spdlog::logger& log() { return ve_core::log::logger("ve_brain::providers::video_intelligence"); }


bool asks_for(std::span<const VideoFeature> features, VideoFeature f) {
    for (const auto x : features) {
        if (x == f) return true;
    }
    return false;
}

std::string routed(const VideoIntelligenceClient& c, std::string direct) {
    if (c.proxy) return proxy_url_gcloud(c.proxy->proxy_base_url, direct);
    return direct;
}

// The body around the video text: what precedes and what follows it.
std::string body_head() { return R"({"inputContent":")"; }

// Begins by closing the string that body_head opened, so the two must be used as a pair with
// nothing but base64 between them. For shot detection the result reads
// {"inputContent":"...","features":["SHOT_CHANGE_DETECTION"],"videoContext":{...}}.
void append_body_tail(std::string& out, std::span<const VideoFeature> features) {
    out += R"(","features":)";
    // The writer takes over the buffer, video text included, appends the array and gives it back
    // through take(). Until then out is in a moved-from state and must not be touched.
    ve_core::json::Writer w(ve_core::json::Layout::Compact, std::move(out), ve_core::json::Writer::Append{});
    w.begin_array();
    for (const auto f : features) w.string(feature_text(f));
    w.end_array();
    out = std::move(w).take();
    if (auto context = video_context(features)) {
        out += R"(,"videoContext":)";
        // The context is already finished JSON, so it is appended raw; passing it through w.string
        // would turn it into a quoted string.
        out += *context;
    }
    out += '}';
}

// An estimate to avoid regrowing the buffer, not a limit: two features give 64 + 128 + 256 = 448
// bytes, and a longer tail still fits because the string grows.
std::size_t tail_reserve(std::span<const VideoFeature> features) { return 64 + features.size() * 64 + 256; }

// The bearer token of one request: the service-account token when the client
// asks for it, else its own token.
asio::awaitable<ve_core::expected<std::string, std::string>> bearer_token(const VideoIntelligenceClient& client,
                                                                          std::string_view missing) {
    // The service-account choice is tested first, so it wins even when the client also has a token
    // of its own. Both parameters are used through a reference or view after the coroutine starts,
    // so they must outlive the await; the callers here pass string literals for the message.
    if (client.use_service_account) co_return co_await get_access_token(client);
    if (client.access_token) co_return *client.access_token;
    co_return unexpected(std::string(missing));
}

std::string service_error(const http::HttpReply& reply) {
    // The body may hold arbitrary bytes, so it is made valid UTF-8 before it enters the error
    // text.
    return fmt::format("Video Intelligence API error {}: {}", reply.status_text(), ve_core::utf8::lossy(reply.body));
}

// These are the characters a URL path can carry without percent-encoding. Leaving out '%', '?' and
// '#' means a name cannot bring in an escape, a query or a fragment.
bool is_name_byte(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '~' || c == '-';
}

}  // namespace

std::string_view feature_text(VideoFeature feature) noexcept {
    switch (feature) {
    case VideoFeature::ShotChangeDetection: return "SHOT_CHANGE_DETECTION";
    case VideoFeature::ObjectTracking: return "OBJECT_TRACKING";
    case VideoFeature::LogoRecognition: return "LOGO_RECOGNITION";
    case VideoFeature::TextDetection: return "TEXT_DETECTION";
    case VideoFeature::PersonDetection: return "PERSON_DETECTION";
    case VideoFeature::LabelDetection: return "LABEL_DETECTION";
    case VideoFeature::ExplicitContentDetection: return "EXPLICIT_CONTENT_DETECTION";
    case VideoFeature::FaceDetection: return "FACE_DETECTION";
    }
    // Reached for a value outside the enumerators. The switch has no default, which lets the
    // compiler warn when a new feature is added without its text.
    return {};
}

// Builds the settings object for the features that have settings. Since each feature is reduced to
// a yes or no first, the order of the request and repeated features do not affect the output.
std::optional<std::string> video_context(std::span<const VideoFeature> features) {
    const bool shots = asks_for(features, VideoFeature::ShotChangeDetection);
    const bool objects = asks_for(features, VideoFeature::ObjectTracking);
    const bool people = asks_for(features, VideoFeature::PersonDetection);
    const bool text = asks_for(features, VideoFeature::TextDetection);
    // Logo, label, explicit-content and face detection have no settings here. If nothing else is
    // asked for, nullopt makes the caller omit the key instead of sending an empty object.
    if (!shots && !objects && !people && !text) return std::nullopt;
    ve_core::json::Writer w;
    w.begin_object();
    if (shots) {
        w.key("shotChangeDetectionConfig");
        w.begin_object();
        w.key("model");
        w.string("builtin/stable");
        w.end_object();
    }
    if (objects) {
        w.key("objectTrackingConfig");
        w.begin_object();
        w.key("model");
        w.string("builtin/stable");
        w.end_object();
    }
    if (people) {
        w.key("personDetectionConfig");
        w.begin_object();
        w.key("includeBoundingBoxes");
        w.boolean(true);
        w.key("includePoseLandmarks");
        w.boolean(true);
        w.key("includeAttributes");
        w.boolean(true);
        w.end_object();
    }
    if (text) {
        w.key("textDetectionConfig");
        w.begin_object();
        w.key("languageHints");
        w.begin_array();
        w.string("en");
        w.end_array();
        w.end_object();
    }
    w.end_object();
    return std::move(w).take();
}

std::string annotate_body(std::span<const std::uint8_t> video, std::span<const VideoFeature> features) {
    std::string out = body_head();
    // Reserves head, encoded video and tail in one step. Base64 turns 3 bytes into 4 characters,
    // so a 30 MB video needs about 40 MB, and regrowing midway would copy it and briefly hold two
    // buffers.
    out.reserve(out.size() + ve_core::base64::encoded_size(video.size()) + tail_reserve(features));
    ve_core::base64::encode_append(out, video);
    append_body_tail(out, features);
    return out;
}

// Same body as annotate_body for a video that is already encoded. The text is placed between the
// quotes without checking or escaping, so the caller must pass plain base64; a quote or line break
// in it would make the JSON invalid.
std::string annotate_body_from_base64(std::string_view strict_base64, std::span<const VideoFeature> features) {
    std::string out = body_head();
    out.reserve(out.size() + strict_base64.size() + tail_reserve(features));
    out += strict_base64;
    append_body_tail(out, features);
    return out;
}

asio::awaitable<ve_core::expected<std::string, std::string>> get_access_token(const VideoIntelligenceClient& client) {
    // A proxy comes before the service account, so a client with both sends the proxy's JWT. When
    // bearer_token calls this, use_service_account is set and the error at the end is not reached.
    if (client.proxy) co_return client.proxy->auth_jwt;
    if (client.use_service_account) co_return service_account_token();
    co_return unexpected(std::string("No service account configured. Use from_service_account() to create client."));
}

std::string annotate_url(const VideoIntelligenceClient& client) {
    return routed(client, fmt::format("{}/v1/videos:annotate", hosts::video_intelligence));
}

// The name goes into the path as it is, without encoding, so it has to pass
// is_valid_operation_name first, as run_annotation makes sure.
std::string operation_url(const VideoIntelligenceClient& client, std::string_view operation_name) {
    return routed(client, fmt::format("{}/v1/{}", hosts::video_intelligence, operation_name));
}

// Checks the name one slash-separated segment at a time. "projects/7/operations/42" passes; "/a",
// "a//b" and "a/" fail on an empty segment, and "a/../b" fails because dot segments could lead to
// another path.
bool is_valid_operation_name(std::string_view name) noexcept {
    if (name.empty() || name.size() > max_operation_name_bytes) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = name.find('/', start);
        const std::string_view segment =
            name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        for (const char c : segment) {
            if (!is_name_byte(c)) return false;
        }
        if (slash == std::string_view::npos) return true;
        // After a trailing slash start equals the size, which substr allows; it yields an empty
        // segment, and the next round refuses the name.
        start = slash + 1;
    }
}

// The body is taken by value so that it lives in the coroutine frame and can be moved into the
// request. The client is held by reference through the last poll and must stay alive until then.
asio::awaitable<Outcome> run_annotation(const VideoIntelligenceClient& client, std::string body) {
    std::string url;
    {
        // The surrounding block ends before polling starts. Locals of a coroutine live across each
        // suspension, so without it the first token and reply would be held through all the waits;
        // just the URL is carried on.
        auto token = co_await bearer_token(client, "No authentication configured");
        if (!token.has_value()) co_return unexpected(std::move(token.error()));
        auto request = http::HttpRequest::post(annotate_url(client));
        request.header("Content-Type", "application/json");
        request.header("Authorization", "Bearer " + *token);
        request.json(std::move(body));
        auto reply = co_await client.http_client.send(std::move(request));
        if (!reply.has_value()) {
            // A reply over the size limit did arrive, so it is reported as an unreadable response
            // and not as a failed request.
            if (reply.error().kind() == http::HttpErrorKind::BodyTooLarge) {
                co_return unexpected(std::string(parse_response_prefix) + reply.error().text());
            }
            co_return unexpected("Request failed: " + reply.error().text());
        }
        if (!reply->is_success()) co_return unexpected(service_error(*reply));
        log().info("[Video Intelligence] Initial response: {}", log_excerpt(reply->body));
        auto started = response_json_operation(http::HttpResult(std::move(*reply)));
        if (!started.has_value()) co_return unexpected(std::string(parse_response_prefix) + started.error().text());
        // The error is tested before done. A finished operation that failed would otherwise go to
        // convert_response and lose its message to the one for missing data.
        if (started->error) co_return unexpected("API error: " + started->error->message);
        // An operation that is finished at once needs no name and no polling, which is why the
        // name is checked after this.
        if (started->done.value_or(false)) co_return convert_response(started->response);
        if (!started->name) co_return unexpected(std::string(fallback::no_operation_name));
        // The name becomes a path that carries the bearer token, so only a
        // plain resource name is followed.
        if (!is_valid_operation_name(*started->name)) co_return unexpected(std::string(invalid_operation_name));
        log().info("[Video Intelligence] Started operation: {}", *started->name);
        url = operation_url(client, *started->name);
    }

    for (int attempt = 1; attempt <= max_polls; ++attempt) {
        // Sleeping comes first, so the first poll happens one interval after the start. The waits
        // add up to max_polls intervals, with the request times on top.
        co_await client.sleeper->sleep(poll_interval);
        // The token is fetched again for each poll, so one renewed during the wait is picked up. A
        // failure here ends the whole wait, as does a failed request below.
        auto token = co_await bearer_token(client, "No authentication configured for polling");
        if (!token.has_value()) co_return unexpected(std::move(token.error()));
        auto request = http::HttpRequest::get(url);
        request.header("Authorization", "Bearer " + *token);
        auto reply = co_await client.http_client.send(std::move(request));
        if (!reply.has_value()) {
            if (reply.error().kind() == http::HttpErrorKind::BodyTooLarge) {
                co_return unexpected(std::string(parse_poll_response_prefix) + reply.error().text());
            }
            co_return unexpected("Poll request failed: " + reply.error().text());
        }
        // A refused poll (an expired token, a vanished operation) will not
        // turn into a result by asking again.
        if (!reply->is_success()) co_return unexpected(service_error(*reply));
        auto polled = response_json_operation(http::HttpResult(std::move(*reply)));
        if (!polled.has_value()) {
            co_return unexpected(std::string(parse_poll_response_prefix) + polled.error().text());
        }
        if (polled->error) co_return unexpected("Operation error: " + polled->error->message);
        // An absent done field counts as not finished, and the loop goes on.
        if (polled->done.value_or(false)) {
            log().info("[Video Intelligence] Operation completed after {} attempts", attempt);
            co_return convert_response(polled->response);
        }
        log().info("[Video Intelligence] Polling attempt {}/{}", attempt, max_polls);
    }
    // Giving up ends the waiting here; no request to cancel the operation is sent.
    co_return unexpected(std::string(timed_out));
}

// The two spans are read when the coroutine starts running and builds the body, so they must stay
// valid until then. After that the request works from its own copy.
asio::awaitable<Outcome> annotate_video(const VideoIntelligenceClient& client, std::span<const std::uint8_t> video,
                                        std::span<const VideoFeature> features) {
    co_return co_await run_annotation(client, annotate_body(video, features));
}

}  // namespace ve_brain::providers::video_intelligence
