/*
 * Runs the speech, transcription, translation and transliteration tools against Sarvam. Each tool
 * checks that the client is configured, reads its arguments and turns language names into service
 * codes before it sends anything. The request then goes through the shared executor exchange,
 * which has already turned bad statuses into error texts by the time a reply is read. What remains
 * is to parse the body and build a JSON object that repeats the caller's own language text. No
 * state is shared between calls.
 */
#include "ve_brain/tools/indian_language_tools.hpp"

#include <string>
#include <utility>

#include "ve_brain/orchestrator/sarvam_language.hpp"
#include "ve_brain/providers/endpoints.hpp"
#include "ve_brain/providers/sarvam/sarvam_requests.hpp"
#include "ve_brain/providers/sarvam/sarvam_response.hpp"
#include "ve_brain/tools/executor_request.hpp"
#include "ve_brain/tools/tool_arguments.hpp"
#include "ve_core/base64.hpp"
#include "ve_core/http/request.hpp"
#include "ve_core/log.hpp"

namespace ve_brain {
namespace {

namespace json = ve_core::json;
namespace http = ve_core::http;
namespace sarvam = providers::sarvam;
using ve_core::unexpected;

constexpr std::string_view not_configured = "Sarvam AI not configured";
constexpr std::string_view service = "Sarvam";

spdlog::logger& log() { return ve_core::log::logger("ve_brain::tools::indian_languages"); }

// The common start of every request here: it sets the URL and the authentication header and leaves
// the body to the caller. JSON calls add theirs through sarvam_json_request, while transcription
// attaches a multipart form.
http::HttpRequest sarvam_request(const providers::ProviderKeyConfig& config, std::string_view path) {
    auto request = http::HttpRequest::post(providers::sarvam_url(config, path));
    providers::sarvam_auth_header(config, request);
    return request;
}

http::HttpRequest sarvam_json_request(const providers::ProviderKeyConfig& config, std::string_view path,
                                      std::string body) {
    auto request = sarvam_request(config, path);
    // Set only on JSON requests. Transcription starts from sarvam_request instead, so this content
    // type never lands on its multipart form.
    request.header("Content-Type", "application/json");
    request.json(std::move(body));
    return request;
}

struct LanguagePair {
    SarvamLanguage source;
    SarvamLanguage target;
};

// Translation and transliteration share their arguments: text, source (English
// when absent), target; the source is parsed before the target.
struct PairArguments {
    // These three are views that own nothing, so the text behind them must outlive the struct.
    // They keep the caller's wording for the result, while the parsed languages serve the request.
    std::string_view text;
    std::string_view source;
    std::string_view target;
    LanguagePair languages;
};

// Stops at the first problem, in a fixed order: missing text, missing target, unknown source,
// unknown target. With an unknown source and no target, the caller hears about the target first.
ve_core::expected<PairArguments, std::string> pair_arguments(const json::Value& arguments) {
    const auto text = text_argument(arguments, "text");
    if (!text) return unexpected(missing("text"));
    // The default goes through the same parser as a given name, and "english" is also what the
    // result then shows as its source.
    const std::string_view source = text_argument(arguments, "source").value_or("english");
    const auto target = text_argument(arguments, "target");
    if (!target) return unexpected(std::string("Missing target language"));
    auto source_language = parse_sarvam_language(source);
    if (!source_language.has_value()) return unexpected(std::move(source_language.error()));
    auto target_language = parse_sarvam_language(*target);
    if (!target_language.has_value()) return unexpected(std::move(target_language.error()));
    return PairArguments{*text, source, *target, {*source_language, *target_language}};
}

// Holds the members that translation and transliteration have in common; each adds its own text
// under its own key.
json::Object pair_result(const PairArguments& a) {
    json::Object out;
    out.emplace("source", json::Value(a.source));
    out.emplace("target", json::Value(a.target));
    return out;
}

}  // namespace

// Turns text into speech. The audio stays in base64 from the service's reply to the tool result,
// and is decoded only to check it and to count its bytes.
asio::awaitable<ToolOutcome> speak_indian(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.sarvam;
    if (!client) co_return unexpected(std::string(not_configured));
    const auto text = text_argument(arguments, "text");
    if (!text) co_return unexpected(missing("text"));
    // Hindi is assumed when no language is given. An unknown name is an error and does not fall
    // back to Hindi.
    const std::string_view language_text = text_argument(arguments, "language").value_or("hindi");
    const auto language = parse_sarvam_language(language_text);
    if (!language.has_value()) co_return unexpected(language.error());

    auto reply = co_await exchange_executor_request(
        client->http_client, service,
        sarvam_json_request(client->config, "/text-to-speech",
                            sarvam::speech_body(*text, sarvam_service_code(*language))));
    if (!reply.has_value()) co_return unexpected(std::move(reply.error()));
    log().debug("speak_indian: status {}, {} reply bytes", reply->status, reply->body.size());
    auto response = read_executor_reply<sarvam::TtsResponse>(reply->body);
    // Assigning an error destroys the stored reply, which frees the body before the audio is
    // decoded. This works because the parsed response holds its own strings; views into the body
    // would dangle from here on.
    reply = unexpected(std::string());  // the body is not needed past this point
    if (!response.has_value()) co_return unexpected(std::move(response.error()));
    // An absent list and an empty one get the same answer. The check must come before front(),
    // which is undefined on an empty vector.
    if (!response->audios || response->audios->empty()) co_return unexpected(std::string("No audio in response"));
    // Only the first audio is used. Its text is moved out, and the line below drops the rest of
    // the response.
    std::string audio_base64 = std::move(response->audios->front());
    response = unexpected(std::string());

    // Strict decoding gives one text per byte sequence, so the service's text
    // is what encoding the decoded bytes again would give.
    auto bytes = ve_core::base64::decode(audio_base64);
    if (!bytes.has_value()) co_return unexpected("Failed to decode audio: " + bytes.error().text());
    // The size has to be read before the next line discards the decoded bytes. For the text
    // "UklGRg==" the count is 4, and the same text goes into the result.
    const std::size_t count = bytes->size();
    bytes = {};
    json::Object out;
    out.emplace("audio_base64", json::Value(std::move(audio_base64)));
    out.emplace("bytes", json::Value(static_cast<std::uint64_t>(count)));
    // A fixed label, not a value read from the reply.
    out.emplace("format", json::Value("wav"));
    // The caller's wording, or "hindi" by default, is returned here rather than the service code
    // that was sent.
    out.emplace("language", json::Value(language_text));
    out.emplace("next_action", json::Value(base64_next_action("audio_base64", "audio", "indian_speech")));
    co_return json::Value(std::move(out));
}

// Turns base64 audio into text. The language is parsed before the audio is decoded, so an unknown
// language costs no decoding.
asio::awaitable<ToolOutcome> transcribe_indian(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.sarvam;
    if (!client) co_return unexpected(std::string(not_configured));
    const auto audio_text = text_argument(arguments, "audio_base64");
    if (!audio_text) co_return unexpected(missing("audio_base64"));
    const std::string_view language_text = text_argument(arguments, "language").value_or("hindi");
    const auto language = parse_sarvam_language(language_text);
    if (!language.has_value()) co_return unexpected(language.error());
    // Decoded once, straight into the text the form part is sent from.
    auto audio = ve_core::base64::decode_to_string(*audio_text);
    if (!audio.has_value()) co_return unexpected("Failed to decode audio: " + audio.error().text());
    // The size is logged here because the audio is moved into the form below.
    log().debug("transcribe_indian: sending {} audio bytes", audio->size());

    auto request = sarvam_request(client->config, "/speech-to-text");
    // The form takes over the decoded audio, so this function keeps no second copy while the
    // request is under way.
    request.multipart(sarvam::transcription_form(std::move(*audio), sarvam_service_code(*language)));
    auto reply = co_await exchange_executor_request(client->http_client, service, std::move(request));
    if (!reply.has_value()) co_return unexpected(std::move(reply.error()));
    log().debug("transcribe_indian: status {}, {} reply bytes", reply->status, reply->body.size());
    auto response = read_executor_reply<sarvam::SpeechToTextResponse>(reply->body);
    if (!response.has_value()) co_return unexpected(std::move(response.error()));
    json::Object out;
    out.emplace("language", json::Value(language_text));
    // The count is constant because the reply is read as one transcript, which goes whole into
    // "text".
    out.emplace("segments", json::Value(1));
    out.emplace("text", json::Value(std::move(response->transcript)));
    co_return json::Value(std::move(out));
}

// Argument checks and their order come from pair_arguments, so a change there affects
// transliteration as well.
asio::awaitable<ToolOutcome> translate_text(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.sarvam;
    if (!client) co_return unexpected(std::string(not_configured));
    auto a = pair_arguments(arguments);
    if (!a.has_value()) co_return unexpected(std::move(a.error()));

    auto reply = co_await exchange_executor_request(
        client->http_client, service,
        sarvam_json_request(client->config, "/translate",
                            sarvam::translation_body(a->text, sarvam_service_code(a->languages.source),
                                                     sarvam_service_code(a->languages.target))));
    // A reply that gets past this line has a success status, so the code below deals only with its
    // body.
    if (!reply.has_value()) co_return unexpected(std::move(reply.error()));
    log().debug("translate_text: status {}, {} reply bytes", reply->status, reply->body.size());
    auto response = read_executor_reply<sarvam::TranslateResponse>(reply->body);
    if (!response.has_value()) co_return unexpected(std::move(response.error()));
    // The result repeats the names as the caller gave them, not the codes sent to the service.
    // With no source given, it says "english".
    json::Object out = pair_result(*a);
    out.emplace("translated_text", json::Value(std::move(response->translated_text)));
    co_return json::Value(std::move(out));
}

// Follows the same steps as translate_text but differs in endpoint, body builder, reply type and
// the key of the result.
asio::awaitable<ToolOutcome> transliterate(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.sarvam;
    if (!client) co_return unexpected(std::string(not_configured));
    auto a = pair_arguments(arguments);
    if (!a.has_value()) co_return unexpected(std::move(a.error()));

    auto reply = co_await exchange_executor_request(
        client->http_client, service,
        sarvam_json_request(client->config, "/transliterate",
                            sarvam::transliteration_body(a->text, sarvam_service_code(a->languages.source),
                                                         sarvam_service_code(a->languages.target))));
    if (!reply.has_value()) co_return unexpected(std::move(reply.error()));
    log().debug("transliterate: status {}, {} reply bytes", reply->status, reply->body.size());
    // The reply type decides which member is read, so it has to match the endpoint called above.
    auto response = read_executor_reply<sarvam::TransliterateResponse>(reply->body);
    if (!response.has_value()) co_return unexpected(std::move(response.error()));
    json::Object out = pair_result(*a);
    out.emplace("transliterated_text", json::Value(std::move(response->transliterated_text)));
    co_return json::Value(std::move(out));
}

}  // namespace ve_brain
