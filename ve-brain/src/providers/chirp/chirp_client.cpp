/*
 * Sends audio to Google's speech recognition and returns the transcript as a tool result.
 * transcribe checks the arguments, decodes the audio, builds the address and the JSON body with
 * the two recognize functions, and hands the reply to transcript_result_from_reply. A configured
 * project id selects the regional v2 address and a bearer token; without one the v1 address is
 * used, with the key in the query unless a proxy is set.
 */
#include "ve_brain/providers/chirp/chirp_client.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "ve_brain/providers/hosts.hpp"
#include "ve_brain/tools/executor_request.hpp"
#include "ve_brain/tools/tool_arguments.hpp"
#include "ve_core/base64.hpp"
#include "ve_core/http/request.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/log.hpp"

namespace ve_brain::providers::chirp {
namespace {

namespace json = ve_core::json;
using ve_core::unexpected;

spdlog::logger& log() { return ve_core::log::logger("ve_brain::providers::chirp"); }

// Indexed by the numeric value of SpeechLanguage, so the order must follow that enumeration.
constexpr std::array<std::string_view, 9> language_codes{"en-US", "de-DE", "es-ES", "fr-FR", "pt-BR",
                                                          "ja-JP", "hi-IN", "ko-KR", "cmn-CN"};

constexpr std::int32_t default_max_speakers = 6;

// Drops everything up to and including the three characters of the scheme separator, so that a
// region can be put in front of the host. An address without a separator comes back unchanged.
std::string_view host_name(std::string_view address) {
    if (const auto at = address.find("://"); at != std::string_view::npos) return address.substr(at + 3);
    return address;
}

}  // namespace

std::string_view speech_language_code(SpeechLanguage language) noexcept {
    const auto i = static_cast<std::size_t>(language);
    // A value beyond the table falls back to en-US; a negative one becomes a huge index through
    // the cast and ends up there too.
    return i < language_codes.size() ? language_codes[i] : language_codes[0];
}

std::string recognize_url(const GoogleClientConfig& config) {
    std::string direct;
    if (config.project_id) {
        // The region is needed twice, as a prefix of the host and in the path. The underscore in
        // the recognizer's place makes the service take its settings from the request body.
        direct = fmt::format("https://{}-{}/v2/projects/{}/locations/{}/recognizers/_:recognize", config.region,
                             host_name(hosts::speech_to_text), *config.project_id, config.region);
    } else {
        direct = fmt::format("{}/v1/speech:recognize", hosts::speech_to_text);
    }
    // The proxy gets the key-less address; only the direct form carries the key.
    if (config.proxy) return proxy_url_gcloud(config.proxy->proxy_base_url, direct);
    // With a project id the key stays out, because transcribe sends a bearer token instead.
    if (!config.project_id) direct += "?key=" + config.api_key;
    return direct;
}

std::string recognize_body(std::span<const std::uint8_t> audio, bool diarization, std::int32_t max_speakers) {
    json::Writer w;
    // Base64 turns 3 bytes into 4 characters, so 3 MB of audio need 4 MB of text. The 400 covers
    // the fixed members around it, which spares copying the large string while it grows.
    w.reserve(ve_core::base64::encoded_size(audio.size()) + 400);
    w.begin_object();
    w.key("config");
    w.begin_object();
    w.key("languageCodes");
    w.begin_array();
    w.string("auto");
    w.end_array();
    w.key("model");
    w.string("chirp_3");
    w.key("features");
    w.begin_object();
    w.key("enableWordTimeOffsets");
    w.boolean(true);
    w.key("enableWordConfidence");
    w.boolean(true);
    w.key("enableAutomaticPunctuation");
    w.boolean(true);
    w.key("enableSpokenPunctuation");
    w.boolean(false);
    // With diarization off the whole member is left out, and max_speakers is ignored.
    if (diarization) {
        w.key("diarizationConfig");
        w.begin_object();
        w.key("minSpeakerCount");
        w.i64(1);
        w.key("maxSpeakerCount");
        w.i64(max_speakers);
        w.end_object();
    }
    w.end_object();
    w.end_object();
    w.key("audio");
    w.begin_object();
    w.key("content");
    w.string(ve_core::base64::encode(audio));
    w.end_object();
    w.end_object();
    return std::move(w).take();
}

asio::awaitable<ToolOutcome> transcribe(const Orchestrator& orchestrator, const json::Value& arguments) {
    // References into the orchestrator are used across the co_await below, so it must outlive the
    // coroutine.
    const auto& client = orchestrator.provider_clients.chirp;
    if (!client) co_return unexpected(std::string("Chirp not configured"));
    // Presence is tested first, so a missing argument is named as such before any decoding is
    // tried.
    if (!text_argument(arguments, "audio_base64")) co_return unexpected(missing("audio_base64"));
    // A value that is not a boolean counts as absent, so the default (on) holds.
    const bool diarization = bool_argument(arguments, "enable_diarization").value_or(true);
    const std::int32_t max_speakers = low32_integer_argument(arguments, "max_speakers").value_or(default_max_speakers);
    auto audio = decode_base64_argument(arguments, "audio_base64", "audio");
    if (!audio.has_value()) co_return unexpected(std::move(audio.error()));

    const GoogleClientConfig& config = client->config;
    auto request = ve_core::http::HttpRequest::post(recognize_url(config));
    request.header("Content-Type", "application/json");
    // Depends on the project id alone, so the header is also set on a request that goes through
    // the proxy.
    if (config.project_id) request.header("Authorization", "Bearer " + provider_auth_token(config));
    request.json(recognize_body(*audio, diarization, max_speakers));
    log().debug("[Chirp] chirp_transcribe: sending {} audio bytes", audio->size());

    auto reply = co_await exchange_request_with_status_prefix(client->http_client, "Chirp STT error",
                                                              std::move(request));
    if (!reply.has_value()) {
        log().debug("[Chirp] chirp_transcribe: failed");
        co_return unexpected(std::move(reply.error()));
    }
    log().debug("[Chirp] chirp_transcribe: status {}, {} reply bytes", reply->status, reply->body.size());
    // A reply that arrived can still become an error here: when it does not parse, or when it
    // carries an error member.
    co_return transcript_result_from_reply(reply->body);
}

}  // namespace ve_brain::providers::chirp
