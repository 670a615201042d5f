/*
 * Provides speech tools over three services: ElevenLabs for plain speech, Google text-to-speech
 * for cloned voices, and Gemini TTS for styled speech and dialogue. Each tool checks that its
 * client is configured, then checks its arguments, awaits one provider call, and returns either a
 * JSON object or an error text. The voice_key and source_language that clone_voice returns are
 * named like the arguments speak_with_cloned_voice reads, so one result can feed the next call.
 * Audio goes back as base64 text together with a next_action hint that tells the caller how to
 * import it.
 */
#include "ve_brain/tools/speech_tools.hpp"

// g++ 12 pairs the coroutine frames' sized delete with the wrong new in the
// coroutines below; the runtime pairs them correctly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ve_brain/providers/elevenlabs/speech_request.hpp"
#include "ve_brain/providers/endpoints.hpp"
#include "ve_brain/providers/gemini_tts/dialogue.hpp"
#include "ve_brain/providers/gemini_tts/gemini_tts_client.hpp"
#include "ve_brain/providers/gemini_tts/google_tts_response.hpp"
#include "ve_brain/tools/executor_request.hpp"
#include "ve_brain/tools/tool_arguments.hpp"
#include "ve_core/base64.hpp"
#include "ve_core/http/http_error.hpp"
#include "ve_core/http/request.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/log.hpp"
#include "ve_core/utf8.hpp"

namespace ve_brain {
namespace {

namespace json = ve_core::json;
namespace http = ve_core::http;
namespace chirp = providers::chirp;
namespace gemini_tts = providers::gemini_tts;
namespace elevenlabs = providers::elevenlabs;
using ve_core::unexpected;

spdlog::logger& log() { return ve_core::log::logger("ve_brain::tools::speech"); }

// The two spellings accepted for one language. A row carries no enumerator, because its position
// in the table is its meaning.
struct LanguageName {
    std::string_view code;
    std::string_view short_form;
};
// Row order must match the order of the chirp::SpeechLanguage enumerators, because
// cloning_language casts the row index to that enum. Inserting or sorting rows here alone would
// silently pick other languages. The short form is not always a prefix of the code: "zh" stands
// beside "cmn-CN".
constexpr std::array<LanguageName, 9> cloning_names{{
    {"en-US", "en"}, {"de-DE", "de"}, {"es-ES", "es"}, {"fr-FR", "fr"}, {"pt-BR", "pt"},
    {"ja-JP", "ja"}, {"hi-IN", "hi"}, {"ko-KR", "ko"}, {"cmn-CN", "zh"},
}};

// The first entry doubles as the fallback in styled_voice, so moving it changes the voice used for
// absent or unknown names.
constexpr std::array<std::string_view, 8> styled_voices{"Aoede", "Kore",   "Leda", "Zephyr",
                                                        "Charon", "Fenrir", "Orus", "Puck"};

// The Google text-to-speech request both cloning tools send.
http::HttpRequest google_tts_request(const providers::GoogleClientConfig& config, std::string_view method,
                                     std::string body) {
    // The method name only shapes the URL; the callers pass "createVoiceCloningKey" and
    // "synthesize" and build the matching body themselves.
    auto request = http::HttpRequest::post(gemini_tts::google_tts_url(config, method));
    request.header("Content-Type", "application/json");
    // The bearer token is attached only when a project id is configured; otherwise the request
    // leaves here with no Authorization header.
    if (config.project_id) request.header("Authorization", "Bearer " + providers::provider_auth_token(config));
    request.json(std::move(body));
    return request;
}

// An audio result whose base64 text is the service's own: strict decoding
// gives one text per byte sequence, so that text is what encoding the decoded
// bytes would give, and the large payload is never held twice.
ToolOutcome audio_text_result(std::string audio_base64, std::string_view format, std::string_view file_name) {
    // Decoding serves as the validity check and as the source of the byte count. For "YWJj" the
    // count is 3, while the text that is returned stays 4 characters long.
    auto bytes = ve_core::base64::decode(audio_base64);
    if (!bytes.has_value()) return unexpected("Failed to decode audio: " + bytes.error().text());
    const std::size_t count = bytes->size();
    // The count is saved first because this line drops the decoded bytes before the text is moved
    // into the result.
    bytes = {};
    json::Object out;
    out.emplace("audio_base64", json::Value(std::move(audio_base64)));
    out.emplace("bytes", json::Value(static_cast<std::uint64_t>(count)));
    out.emplace("format", json::Value(format));
    out.emplace("next_action", json::Value(base64_next_action("audio_base64", "audio", file_name)));
    return json::Value(std::move(out));
}

// Shared ending of the two Gemini tools. A failed audio passes its error through and the extra
// members are discarded. On success the extras are merged last with insert_or_assign, so an extra
// whose key is already present replaces the earlier value.
ToolOutcome styled_result(ve_core::expected<gemini_tts::SpeechAudio, std::string> audio, std::string_view file_name,
                          json::Object extra) {
    if (!audio.has_value()) return unexpected(std::move(audio.error()));
    json::Object out = media_result("audio_base64", audio->bytes);
    out.emplace("mime_type", json::Value(std::move(audio->mime_type)));
    out.emplace("next_action", json::Value(base64_next_action("audio_base64", "audio", file_name)));
    for (auto& [key, value] : extra) out.insert_or_assign(key, std::move(value));
    return json::Value(std::move(out));
}

}  // namespace

// Matches the full code or the short form exactly, including case, and never fails. "ja" matches
// row 5 and becomes enumerator value 5; "fr-CA" matches no row and so becomes EnglishUs.
chirp::SpeechLanguage cloning_language(std::string_view text) noexcept {
    for (std::size_t i = 0; i < cloning_names.size(); ++i) {
        if (text == cloning_names[i].code || text == cloning_names[i].short_form) {
            return static_cast<chirp::SpeechLanguage>(i);
        }
    }
    return chirp::SpeechLanguage::EnglishUs;
}

// Returns a view into the constant table, not into the argument, so the result stays valid after
// the caller's text is gone. Matching is by exact case: "Kore" is kept, while "kore" or no voice
// at all gives "Aoede".
std::string_view styled_voice(std::optional<std::string_view> voice) noexcept {
    if (voice) {
        for (std::string_view known : styled_voices) {
            if (*voice == known) return known;
        }
    }
    return styled_voices[0];
}

// As in the other tools here, orchestrator and arguments are held by reference and the text
// arguments are views into the JSON, so both objects must outlive the coroutine. The reply body is
// raw audio rather than JSON, which is why it is encoded here and not parsed.
asio::awaitable<ToolOutcome> generate_speech(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.elevenlabs;
    if (!client) co_return unexpected(std::string("ElevenLabs not configured"));
    const auto text = text_argument(arguments, "text");
    if (!text) co_return unexpected(missing("text"));
    // A voice_id that is not a string counts as absent and also gets the default.
    const auto voice_id = text_argument(arguments, "voice_id").value_or(elevenlabs::default_voice_id);
    // The path is built before the request, so a voice id that speech_path refuses ends the tool
    // without any network traffic.
    auto path = elevenlabs::speech_path(voice_id);
    if (!path.has_value()) co_return unexpected(std::move(path.error()));

    auto request = http::HttpRequest::post(providers::elevenlabs_url(client->config, *path));
    providers::elevenlabs_auth_header(client->config, request);
    request.header("Content-Type", "application/json");
    request.header("Accept", "audio/mpeg");
    request.json(elevenlabs::speech_body(*text));

    auto reply = co_await client->http_client.send(std::move(request));
    if (!reply.has_value()) {
        log().debug("generate_speech: no reply");
        // The audio is the body itself: one over the cap could not be read.
        if (reply.error().kind() == http::HttpErrorKind::BodyTooLarge) {
            co_return unexpected("Failed to read audio: " + reply.error().text());
        }
        co_return unexpected("Request failed: " + reply.error().text());
    }
    log().debug("generate_speech: status {}, {} reply bytes", reply->status, reply->body.size());
    // An HTTP error still arrives as a reply, so the status has to be checked before the body is
    // treated as audio. The error body may hold bytes that are not valid UTF-8, and the lossy
    // conversion keeps the message valid text.
    if (!reply->is_success()) {
        co_return unexpected(fmt::format("ElevenLabs API error {}: {}", reply->status_text(),
                                         ve_core::utf8::lossy(reply->body)));
    }
    json::Object out = media_result("audio_base64", reply->body);
    out.emplace("format", json::Value("mp3"));
    out.emplace("next_action", json::Value(base64_next_action("audio_base64", "audio", "generated_speech")));
    co_return json::Value(std::move(out));
}

// Sends a voice sample and returns the key the service makes from it. The sample is decoded before
// the request is built, so bad base64 is reported without a call.
asio::awaitable<ToolOutcome> clone_voice(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.chirp;
    if (!client) co_return unexpected(std::string("Chirp not configured"));
    if (!text_argument(arguments, "audio_base64")) co_return unexpected(missing("audio_base64"));
    // This is the code chosen through the table, not the caller's own text, and it is returned
    // later as source_language. That matters because speak_with_cloned_voice sends its
    // source_language unchanged.
    const std::string_view code =
        chirp::speech_language_code(cloning_language(text_argument(arguments, "language").value_or("en-US")));
    auto audio = decode_base64_argument(arguments, "audio_base64", "audio");
    if (!audio.has_value()) co_return unexpected(std::move(audio.error()));

    json::Writer w;
    w.begin_object();
    // The encoding and rate are fixed, and the sample is passed on without conversion, so the
    // caller has to supply audio in exactly this form.
    w.key("audio_config");
    w.begin_object();
    w.key("audioEncoding");
    w.string("LINEAR16");
    w.key("sampleRateHertz");
    w.u64(16000);
    w.end_object();
    w.key("voice_config");
    w.begin_object();
    w.key("sourceAudio");
    w.begin_object();
    w.key("audioContent");
    w.string(ve_core::base64::encode(*audio));
    w.end_object();
    w.key("languageCode");
    w.string(code);
    w.end_object();
    w.end_object();
    log().debug("clone_voice: sending {} audio bytes", audio->size());
    // Drops the decoded sample before the coroutine suspends, so it is not kept in the frame for
    // the whole network wait. The log line above reads its size and must stay ahead of this.
    audio = {};

    auto reply = co_await exchange_executor_request(
        client->http_client, "Chirp", google_tts_request(client->config, "createVoiceCloningKey", std::move(w).take()));
    if (!reply.has_value()) co_return unexpected(std::move(reply.error()));
    log().debug("clone_voice: status {}, {} reply bytes", reply->status, reply->body.size());
    auto response = read_executor_reply<gemini_tts::VoiceKeyResponse>(reply->body);
    if (!response.has_value()) co_return unexpected(std::move(response.error()));
    // The service's own error is checked before the missing key, since a reply carrying an error
    // would otherwise end in the less useful "No voice cloning key returned".
    if (response->error) co_return unexpected(std::string(chirp::chirp_error_prefix) + response->error->message);
    if (!response->voiceCloningKey) co_return unexpected(std::string("No voice cloning key returned"));
    json::Object out;
    out.emplace("source_language", json::Value(code));
    out.emplace("voice_key", json::Value(std::move(*response->voiceCloningKey)));
    co_return json::Value(std::move(out));
}

// Speaks text with a key made earlier by clone_voice. The key is forwarded as an opaque string,
// and a bad one shows up only in the service's answer.
asio::awaitable<ToolOutcome> speak_with_cloned_voice(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.chirp;
    if (!client) co_return unexpected(std::string("Chirp not configured"));
    const auto text = text_argument(arguments, "text");
    if (!text) co_return unexpected(missing("text"));
    const auto voice_key = text_argument(arguments, "voice_key");
    if (!voice_key) co_return unexpected(missing("voice_key"));
    const std::string_view source = text_argument(arguments, "source_language").value_or("en-US");
    const auto target = text_argument(arguments, "target_language");
    // A target goes through the table; the source is sent as given.
    const std::string_view language = target ? chirp::speech_language_code(cloning_language(*target)) : source;

    json::Writer w;
    w.begin_object();
    w.key("input");
    w.begin_object();
    w.key("text");
    w.string(*text);
    w.end_object();
    w.key("voice");
    w.begin_object();
    w.key("languageCode");
    w.string(language);
    w.key("voiceCloningKey");
    w.string(*voice_key);
    w.end_object();
    w.key("audioConfig");
    w.begin_object();
    w.key("audioEncoding");
    w.string("MP3");
    w.end_object();
    w.end_object();

    auto reply = co_await exchange_request_with_status_prefix(
        client->http_client, "Chirp TTS error", google_tts_request(client->config, "synthesize", std::move(w).take()));
    if (!reply.has_value()) co_return unexpected(std::move(reply.error()));
    log().debug("speak_with_cloned_voice: status {}, {} reply bytes", reply->status, reply->body.size());
    // Parsing has to come before the reply is overwritten below, because it reads reply->body.
    auto response = read_executor_reply<gemini_tts::SynthesizeResponse>(reply->body);
    reply = unexpected(std::string());  // the body is not needed past this point
    if (!response.has_value()) co_return unexpected(std::move(response.error()));
    if (response->error) co_return unexpected(std::string(chirp::chirp_error_prefix) + response->error->message);
    if (!response->audioContent) co_return unexpected(std::string("No audio content returned"));
    // The service already returns base64, so the text is moved along instead of being decoded and
    // encoded again; it is still checked on the way.
    co_return audio_text_result(std::move(*response->audioContent), "audio/mp3", "cloned_voice_speech");
}

asio::awaitable<ToolOutcome> speak_with_style(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.gemini_tts;
    if (!client) co_return unexpected(std::string("Gemini TTS not configured"));
    const auto text = text_argument(arguments, "text");
    if (!text) co_return unexpected(missing("text"));
    const auto voice = text_argument(arguments, "voice");
    const auto style = text_argument(arguments, "style_prompt");

    // The style is placed inside the sentence, so it should read as an adverbial phrase: the style
    // "in a whisper" with the text "Hi" gives "Say the following text in a whisper:", a blank
    // line, then "Hi".
    const std::string prompt = style ? fmt::format("Say the following text {}:\n\n{}", *style, *text)
                                     : fmt::format("Say the following text:\n\n{}", *text);
    gemini_tts::TtsRequest request;
    request.contents = {{prompt}};
    request.response_modalities = {"AUDIO"};
    // The name is checked against the table because the request should carry a known voice; an
    // unknown one is replaced, not refused.
    request.voice_name = std::string(styled_voice(voice));
    auto audio = co_await gemini_tts::generate_dialogue(*client, request);
    // The size is logged here because the audio is moved into styled_result further down.
    log().debug("speak_with_style: {}", audio.has_value() ? fmt::format("{} audio bytes", audio->bytes.size())
                                                          : std::string("failed"));
    json::Object extra;
    extra.emplace("voice", json::Value(voice.value_or("Aoede")));
    co_return styled_result(std::move(audio), "styled_speech", std::move(extra));
}

// Both lists are checked for presence before either is checked for type, and a JSON null counts as
// missing. With speakers given as a string and no dialogue, the error is therefore "Missing
// dialogue", not the array message.
asio::awaitable<ToolOutcome> generate_dialogue(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.gemini_tts;
    if (!client) co_return unexpected(std::string("Gemini TTS not configured"));
    const json::Value* speakers_value = tool_argument(arguments, "speakers");
    if (speakers_value == nullptr || speakers_value->is_null()) co_return unexpected(missing("speakers"));
    const json::Value* lines_value = tool_argument(arguments, "dialogue");
    if (lines_value == nullptr || lines_value->is_null()) co_return unexpected(missing("dialogue"));
    if (!speakers_value->is_array()) co_return unexpected(std::string("speakers must be an array"));
    if (!lines_value->is_array()) co_return unexpected(std::string("dialogue must be an array"));
    const auto speakers = gemini_tts::parse_dialogue_speakers(speakers_value->as_array());
    const auto lines = gemini_tts::parse_dialogue_lines(lines_value->as_array());

    std::string prompt =
        "Generate a natural conversation between the speakers. Each speaker should maintain their assigned voice "
        "and style.\n\n";
    // Each speaker gives one line and each dialogue entry another, joined by the id. Speaker "A"
    // with style "calmly" saying "Hi" gives "A: (speaks calmly)" in the first block and "A: Hi"
    // under "Dialogue:".
    for (const auto& s : speakers) prompt += fmt::format("{}: (speaks {})\n", s.id, s.style);
    prompt += "\nDialogue:\n";
    for (const auto& l : lines) prompt += fmt::format("{}: {}\n", l.speaker_id, l.text);

    gemini_tts::TtsRequest request;
    request.contents = {{std::move(prompt)}};
    request.response_modalities = {"AUDIO"};
    std::vector<gemini_tts::SpeakerVoice> voices;
    voices.reserve(speakers.size());
    // The ids here must be the same ones written into the prompt, since they are what ties a voice
    // to its lines.
    for (const auto& s : speakers) voices.push_back(gemini_tts::SpeakerVoice{s.id, s.voice});
    request.speakers = std::move(voices);
    auto audio = co_await gemini_tts::generate_dialogue(*client, request);
    log().debug("generate_dialogue: {}", audio.has_value() ? fmt::format("{} audio bytes", audio->bytes.size())
                                                           : std::string("failed"));
    json::Object extra;
    // Both counts come from the parsed lists that built the prompt, not from the raw JSON arrays.
    extra.emplace("line_count", json::Value(static_cast<std::uint64_t>(lines.size())));
    extra.emplace("speaker_count", json::Value(static_cast<std::uint64_t>(speakers.size())));
    co_return styled_result(std::move(audio), "dialogue_audio", std::move(extra));
}

}  // namespace ve_brain
