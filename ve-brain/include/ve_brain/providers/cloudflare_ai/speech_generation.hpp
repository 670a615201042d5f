#pragma once
// Speech from text with the hosted speech models of three vendors, each with
// its own body, voice rule and speed range. One request per call; the reply
// carries the audio's address.
#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ve_brain/providers/cloudflare_ai/workers_ai_client.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_brain::providers::cloudflare_ai {

enum class SpeechModel {
    MinimaxSpeech28Turbo,
    MinimaxSpeech28Hd,
    InworldTts15Max,
    InworldTts15Mini,
    OpenaiTts1,
    OpenaiTts1Hd,
};

enum class SpeechFamily { Minimax, Inworld, Openai };

enum class SpeechEmotion { Happy, Sad, Angry, Fearful, Disgusted, Surprised, Calm, Fluent };

std::string_view speech_model_id(SpeechModel model) noexcept;
SpeechFamily speech_family(SpeechModel model) noexcept;
// The lower-case name: "happy" … "fluent".
std::string_view speech_emotion_text(SpeechEmotion emotion) noexcept;

// Speeds are sent as 32-bit floats, already limited to the family's range.
struct MinimaxSpeechBody {
    std::string text;
    std::string voice_id;
    std::optional<float> speed;
    std::optional<SpeechEmotion> emotion;
    void write_json(ve_core::json::Writer& w) const;
};

struct InworldSpeechBody {
    std::string text;
    std::string voice_id;
    std::optional<float> speaking_rate;
    void write_json(ve_core::json::Writer& w) const;
};

struct OpenaiSpeechBody {
    std::string input;
    std::string voice;
    std::optional<float> speed;
    void write_json(ve_core::json::Writer& w) const;
};

struct SpeechRequestBody {
    std::variant<MinimaxSpeechBody, InworldSpeechBody, OpenaiSpeechBody> family;
    void write_json(ve_core::json::Writer& w) const;
};

// The family's body: MiniMax speed within 0.5..2.0, Inworld within 0.5..1.5,
// OpenAI within 0.25..4.0; an OpenAI voice outside its six names becomes
// "alloy"; MiniMax alone takes the emotion.
SpeechRequestBody speech_request_body(SpeechModel model, std::string text, std::string voice,
                                      std::optional<float> speed, std::optional<SpeechEmotion> emotion);

// "MiniMax TTS: no audio URL" and its kin.
std::string_view no_speech_text(SpeechFamily family) noexcept;

// One request. `config` must outlive the awaited call.
asio::awaitable<ve_core::expected<GeneratedMedia, std::string>> text_to_speech(const WorkersAiConfig& config,
                                                                              SpeechModel model, std::string text,
                                                                              std::string voice,
                                                                              std::optional<float> speed,
                                                                              std::optional<SpeechEmotion> emotion);

}  // namespace ve_brain::providers::cloudflare_ai
