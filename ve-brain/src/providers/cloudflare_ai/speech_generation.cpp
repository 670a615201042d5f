/*
 * Turns text and a voice into one speech request and returns the audio field of the reply with the
 * model id. The model maps to a family, and the family sets the JSON member names, the permitted
 * speed range and whether emotion or a voice check applies. speech_request_body makes those
 * adjustments up front, so the write_json methods just write what they hold. text_to_speech then
 * sends the body and reports a failed call or missing audio as an error string.
 */
#include "ve_brain/providers/cloudflare_ai/speech_generation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace ve_brain::providers::cloudflare_ai {
namespace {

using ve_core::json::Writer;

void text_member(Writer& w, std::string_view key, std::string_view value) {
    w.key(key);
    w.string(value);
}

// An absent speed writes no key at all, so the request leaves the choice to the service.
void speed_member(Writer& w, std::string_view key, const std::optional<float>& value) {
    if (!value) return;
    w.key(key);
    w.f32(*value);
}

// A speed within the family's range; a value that is not a number is not sent.
std::optional<float> limited(std::optional<float> speed, float low, float high) {
    // NaN has to be caught before the clamp, since its comparisons are all false and std::clamp
    // would return it unchanged. Infinities need no such test, because they clamp to a bound.
    if (!speed || std::isnan(*speed)) return std::nullopt;
    // A speed of 3.0 becomes 2.0 for Minimax and 1.5 for Inworld, and stays 3.0 for Openai, whose
    // range ends at 4.0.
    return std::clamp(*speed, low, high);
}

constexpr std::array<std::string_view, 6> openai_voices{"alloy", "echo", "fable", "onyx", "nova", "shimmer"};

// The match is exact and case-sensitive: "nova" is kept, while "Nova", an empty string or another
// family's voice id becomes "alloy". The caller is not told about the replacement.
std::string openai_voice(std::string voice) {
    if (std::ranges::find(openai_voices, voice) != openai_voices.end()) return voice;
    return "alloy";
}

}  // namespace

std::string_view speech_model_id(SpeechModel model) noexcept {
    switch (model) {
    case SpeechModel::MinimaxSpeech28Turbo: return "minimax/speech-2.8-turbo";
    case SpeechModel::MinimaxSpeech28Hd: return "minimax/speech-2.8-hd";
    case SpeechModel::InworldTts15Max: return "inworld/tts-1.5-max";
    case SpeechModel::InworldTts15Mini: return "inworld/tts-1.5-mini";
    case SpeechModel::OpenaiTts1: return "openai/tts-1";
    case SpeechModel::OpenaiTts1Hd: return "openai/tts-1-hd";
    }
    // Pairs with the Minimax fallback in speech_family, so a value outside the enumerators still
    // gets an id and a body that fit each other.
    return "minimax/speech-2.8-turbo";
}

// Models in one family differ only in the id they are called by. Their bodies, speed limits and
// error texts are the same.
SpeechFamily speech_family(SpeechModel model) noexcept {
    switch (model) {
    case SpeechModel::MinimaxSpeech28Turbo:
    case SpeechModel::MinimaxSpeech28Hd: return SpeechFamily::Minimax;
    case SpeechModel::InworldTts15Max:
    case SpeechModel::InworldTts15Mini: return SpeechFamily::Inworld;
    case SpeechModel::OpenaiTts1:
    case SpeechModel::OpenaiTts1Hd: return SpeechFamily::Openai;
    }
    return SpeechFamily::Minimax;
}

std::string_view speech_emotion_text(SpeechEmotion emotion) noexcept {
    switch (emotion) {
    case SpeechEmotion::Happy: return "happy";
    case SpeechEmotion::Sad: return "sad";
    case SpeechEmotion::Angry: return "angry";
    case SpeechEmotion::Fearful: return "fearful";
    case SpeechEmotion::Disgusted: return "disgusted";
    case SpeechEmotion::Surprised: return "surprised";
    case SpeechEmotion::Calm: return "calm";
    case SpeechEmotion::Fluent: return "fluent";
    }
    return "fluent";
}

void MinimaxSpeechBody::write_json(Writer& w) const {
    w.begin_object();
    text_member(w, "text", text);
    text_member(w, "voice_id", voice_id);
    speed_member(w, "speed", speed);
    // Emotion is written for this body alone; the other two have no member for it.
    if (emotion) text_member(w, "emotion", speech_emotion_text(*emotion));
    text_member(w, "format", "mp3");
    w.end_object();
}

void InworldSpeechBody::write_json(Writer& w) const {
    w.begin_object();
    text_member(w, "text", text);
    text_member(w, "voice_id", voice_id);
    text_member(w, "output_format", "mp3");
    // The same speed input travels under a different key here, already limited to this family's
    // narrower range.
    speed_member(w, "speaking_rate", speaking_rate);
    w.end_object();
}

void OpenaiSpeechBody::write_json(Writer& w) const {
    w.begin_object();
    // The spoken text goes under "input" and the voice under "voice", where the other two bodies
    // use "text" and "voice_id".
    text_member(w, "input", input);
    text_member(w, "voice", voice);
    text_member(w, "response_format", "mp3");
    speed_member(w, "speed", speed);
    w.end_object();
}

void SpeechRequestBody::write_json(Writer& w) const {
    // Each variant alternative must offer write_json with this signature, or the visit does not
    // compile.
    std::visit([&w](const auto& body) { body.write_json(w); }, family);
}

// This is where caller values are fitted to the family. Voice is replaced only for Openai and
// passes through untouched elsewhere, and emotion is silently dropped outside Minimax.
SpeechRequestBody speech_request_body(SpeechModel model, std::string text, std::string voice,
                                      std::optional<float> speed, std::optional<SpeechEmotion> emotion) {
    switch (speech_family(model)) {
    case SpeechFamily::Minimax:
        return {MinimaxSpeechBody{std::move(text), std::move(voice), limited(speed, 0.5f, 2.0f), emotion}};
    case SpeechFamily::Inworld:
        return {InworldSpeechBody{std::move(text), std::move(voice), limited(speed, 0.5f, 1.5f)}};
    case SpeechFamily::Openai:
        return {OpenaiSpeechBody{std::move(text), openai_voice(std::move(voice)), limited(speed, 0.25f, 4.0f)}};
    }
    // Repeats the Minimax case to match the fallback of speech_family. A change to that case's
    // limits belongs here too.
    return {MinimaxSpeechBody{std::move(text), std::move(voice), limited(speed, 0.5f, 2.0f), emotion}};
}

std::string_view no_speech_text(SpeechFamily family) noexcept {
    switch (family) {
    case SpeechFamily::Minimax: return "MiniMax TTS: no audio URL";
    case SpeechFamily::Inworld: return "Inworld TTS: no audio URL";
    case SpeechFamily::Openai: return "OpenAI TTS: no audio URL";
    }
    return "MiniMax TTS: no audio URL";
}

asio::awaitable<ve_core::expected<GeneratedMedia, std::string>> text_to_speech(const WorkersAiConfig& config,
                                                                              SpeechModel model, std::string text,
                                                                              std::string voice,
                                                                              std::optional<float> speed,
                                                                              std::optional<SpeechEmotion> emotion) {
    const std::string model_id(speech_model_id(model));
    // Text and voice are moved into the body, so neither may be read after this point. Speed and
    // emotion are plain copies.
    SpeechRequestBody body = speech_request_body(model, std::move(text), std::move(voice), speed, emotion);
    auto reply = co_await run<AudioResponse>(config, model_id, std::move(body));
    if (!reply.has_value()) co_return ve_core::unexpected(std::move(reply.error()));
    // The family is worked out again from the model, since only the error text needs it at this
    // stage.
    if (!reply->audio) co_return ve_core::unexpected(std::string(no_speech_text(speech_family(model))));
    co_return GeneratedMedia{std::move(*reply->audio), model_id};
}

}  // namespace ve_brain::providers::cloudflare_ai
