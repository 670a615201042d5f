/*
 * Asks Gemini for spoken audio and returns the decoded bytes with their MIME type.
 * generate_dialogue writes the body with tts_request_body, sends it to the URL from
 * generate_content_url, and then checks the reply step by step until it reaches the inline audio.
 * Each failing step ends the coroutine with its own message. google_tts_url stands apart from that
 * path and builds addresses for the Google text-to-speech service.
 */
#include "ve_brain/providers/gemini_tts/gemini_tts_client.hpp"

#include <utility>

#include <fmt/format.h>

#include "ve_brain/providers/endpoints.hpp"
#include "ve_brain/providers/gemini_tts/tts_response.hpp"
#include "ve_brain/providers/hosts.hpp"
#include "ve_brain/tools/executor_request.hpp"
#include "ve_core/base64.hpp"
#include "ve_core/http/request.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/log.hpp"

namespace ve_brain::providers::gemini_tts {
namespace {

namespace json = ve_core::json;
using ve_core::unexpected;

spdlog::logger& log() { return ve_core::log::logger("ve_brain::providers::gemini_tts"); }

// Without a name it still writes an empty object, because the caller has already written the key
// and a value must follow.
void write_voice_config(json::Writer& w, const std::optional<std::string>& voice_name) {
    w.begin_object();
    if (voice_name) {
        w.key("prebuiltVoiceConfig");
        w.begin_object();
        w.key("voiceName");
        w.string(*voice_name);
        w.end_object();
    }
    w.end_object();
}

// Drops the scheme so that google_tts_url can put a region in front of the bare host. An address
// without "://" comes back unchanged.
std::string_view host_name(std::string_view address) {
    if (const auto at = address.find("://"); at != std::string_view::npos) return address.substr(at + 3);
    return address;
}

}  // namespace

// Each entry of contents becomes one object and each of its texts one part: {"a", "b"} gives
// {"parts":[{"text":"a"},{"text":"b"}]}. The multi-speaker section appears only when speakers is
// set, next to voiceConfig and not in its place.
std::string tts_request_body(const TtsRequest& request) {
    json::Writer w;
    w.begin_object();
    w.key("contents");
    w.begin_array();
    for (const auto& entry : request.contents) {
        w.begin_object();
        w.key("parts");
        w.begin_array();
        for (const auto& text : entry) {
            w.begin_object();
            w.key("text");
            w.string(text);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.key("generationConfig");
    w.begin_object();
    w.key("responseModalities");
    w.begin_array();
    for (const auto& m : request.response_modalities) w.string(m);
    w.end_array();
    w.key("speechConfig");
    w.begin_object();
    w.key("voiceConfig");
    write_voice_config(w, request.voice_name);
    if (request.speakers) {
        w.key("multiSpeakerConfig");
        w.begin_object();
        w.key("speakerVoiceConfigs");
        w.begin_array();
        for (const auto& s : *request.speakers) {
            w.begin_object();
            w.key("speaker");
            w.string(s.speaker);
            w.key("voiceConfig");
            write_voice_config(w, s.voice_name);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_object();
    w.end_object();
    w.end_object();
    return std::move(w).take();
}

// client and request are references, so both must stay alive until the awaitable completes.
asio::awaitable<ve_core::expected<SpeechAudio, std::string>> generate_dialogue(
    const ProviderClient<GoogleClientConfig>& client, const TtsRequest& request) {
    const GoogleClientConfig& config = client.config;
    auto http_request = ve_core::http::HttpRequest::post(generate_content_url(config, speech_model));
    http_request.header("Content-Type", "application/json");
    // The header must match the route that generate_content_url chose. With neither proxy nor
    // project the key is already in the URL, so no header is added.
    if (config.proxy) http_request.header("Authorization", proxy_bearer(*config.proxy));
    else if (config.project_id) http_request.header("Authorization", "Bearer " + config.api_key);
    http_request.json(tts_request_body(request));

    auto reply = co_await exchange_request_with_status_prefix(client.http_client, "Gemini TTS error",
                                                              std::move(http_request));
    if (!reply.has_value()) {
        log().debug("[Gemini TTS] request failed");
        co_return unexpected(std::move(reply.error()));
    }
    log().debug("[Gemini TTS] status {}, {} reply bytes", reply->status, reply->body.size());
    auto response = read_executor_reply<TtsResponse>(reply->body);
    if (!response.has_value()) co_return unexpected(std::move(response.error()));
    // A reply can parse well and still carry an error object, so this is tested before looking for
    // audio.
    if (response->error) co_return unexpected("Gemini TTS error: " + response->error->message);

    // Only the first part of the first candidate is looked at.
    const InlineData* inline_data = nullptr;
    // Every level is optional, and the tests run from the outside in so that nothing absent is
    // dereferenced. The pointer leads into response, which must stay in place until the data is
    // decoded.
    if (response->candidates && !response->candidates->empty()) {
        const auto& content = response->candidates->front().content;
        if (content && content->parts && !content->parts->empty() && content->parts->front().inlineData) {
            inline_data = &*content->parts->front().inlineData;
        }
    }
    if (inline_data == nullptr) co_return unexpected(std::string("No audio data in response"));
    // Inline data without a data field gets a different message from having no inline data at all.
    if (!inline_data->data) co_return unexpected(std::string("No audio bytes"));
    auto bytes = ve_core::base64::decode(*inline_data->data);
    if (!bytes.has_value()) co_return unexpected("Failed to decode: " + bytes.error().text());
    co_return SpeechAudio{std::move(*bytes), inline_data->mimeType.value_or("audio/wav")};
}

// With region "us-central1" and a project set, the host starts with "us-central1-" and the method
// follows the location after a colon. Without a project the method follows "text:" on the plain
// host.
std::string google_tts_url(const GoogleClientConfig& config, std::string_view method) {
    std::string direct;
    if (config.project_id) {
        direct = fmt::format("https://{}-{}/v1beta1/projects/{}/locations/{}:{}", config.region,
                             host_name(hosts::text_to_speech), *config.project_id, config.region, method);
    } else {
        direct = fmt::format("{}/v1beta1/text:{}", hosts::text_to_speech, method);
    }
    if (config.proxy) return proxy_url_gcloud(config.proxy->proxy_base_url, direct);
    // Reached only without a proxy, so the key is never part of the address handed to the proxy.
    // With a project the key is left out here too.
    if (!config.project_id) direct += "?key=" + config.api_key;
    return direct;
}

}  // namespace ve_brain::providers::gemini_tts
