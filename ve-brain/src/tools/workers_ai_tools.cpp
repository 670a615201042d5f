/*
 * Turns the JSON arguments of four tools into typed calls to the cloudflare_ai provider and its
 * results back into JSON objects. The coroutines share one path: the required text is checked
 * first, so a missing one returns an error before a request is made; optional words go through the
 * choice tables; the provider call is awaited; and its error is passed on with the text unchanged.
 * On success the reference and model id are moved into the result beside a next_action text that
 * tells the caller how to import the media. No state is kept between calls.
 */
#include "ve_brain/tools/workers_ai_tools.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "ve_brain/providers/cloudflare_ai/music_generation.hpp"
#include "ve_brain/tools/tool_arguments.hpp"

namespace ve_brain {
namespace {

namespace json = ve_core::json;
namespace cf = providers::cloudflare_ai;

// Covers both forms because image_data can hold either a URL or base64. The video, speech and
// music tools return a URL and use url_next_action instead.
constexpr std::string_view image_next_action =
    "Call import_generated_media with url=image_data (if URL) or content_base64=image_data (if base64), "
    "media_type='image', filename='cf_generated_image' to add to timeline";

// Used when voice_id is absent, whichever speech model was chosen.
constexpr std::string_view default_voice = "English_expressive_narrator";

// Scans the table in order for an exact, case-sensitive match. A word that is not in the table is
// no error: "Veo31" and "foo" both give the fallback, just as an absent word does. The array is
// taken by reference so that N is deduced and a table can grow without a separate count.
template <class Choice, std::size_t N>
Choice choose(std::optional<std::string_view> word, const std::pair<std::string_view, Choice> (&table)[N],
              Choice fallback) {
    if (!word) return fallback;
    for (const auto& [text, choice] : table) {
        if (text == *word) return choice;
    }
    return fallback;
}

// Copies the viewed text into a string that can be moved into a provider coroutine, so the call
// does not depend on the storage behind the view. Absent text stays absent and does not become an
// empty string.
std::optional<std::string> owned(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

// Members are moved in: the media reference can be tens of megabytes of base64.
void put(json::Object& out, std::string_view key, json::Value value) {
    // A key written twice keeps the later value, where emplace would keep the first.
    out.insert_or_assign(std::string(key), std::move(value));
}

// A JSON number as a 32-bit float; magnitudes beyond its range become its
// largest value, which every family limit then brings into range.
float as_f32(double v) {
    // The clamp has to come before the cast, because converting a double outside the range of
    // float is undefined behaviour. For example 1e300 becomes about 3.4e38 and -1e300 its
    // negative.
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(v, -largest, largest));
}

}  // namespace

// The words accepted here are the tool's own short names. An absent or unknown word selects Veo31,
// so a misspelt model still generates a video, and the model field of the result is where the
// caller can see which one ran.
cf::VideoModel video_model_choice(std::optional<std::string_view> word) {
    static constexpr std::pair<std::string_view, cf::VideoModel> table[] = {
        {"veo31", cf::VideoModel::Veo31},          {"veo31_fast", cf::VideoModel::Veo31Fast},
        {"veo3", cf::VideoModel::Veo3},            {"veo3_fast", cf::VideoModel::Veo3Fast},
        {"pixverse", cf::VideoModel::PixverseV6},  {"runway", cf::VideoModel::RunwayGen45},
        {"vidu_pro", cf::VideoModel::ViduQ3Pro},   {"vidu_turbo", cf::VideoModel::ViduQ3Turbo},
        {"hailuo", cf::VideoModel::Hailuo23},      {"hailuo_fast", cf::VideoModel::Hailuo23Fast},
    };
    return choose(word, table, cf::VideoModel::Veo31);
}

// Works like video_model_choice, with Flux2Dev as the choice for an absent or unknown word.
cf::ImageModel image_model_choice(std::optional<std::string_view> word) {
    static constexpr std::pair<std::string_view, cf::ImageModel> table[] = {
        {"gpt_image_2", cf::ImageModel::GptImage2},
        {"imagen4", cf::ImageModel::Imagen4},
        {"flux2_dev", cf::ImageModel::Flux2Dev},
        {"flux2_klein_9b", cf::ImageModel::Flux2Klein9b},
        {"flux2_klein_4b", cf::ImageModel::Flux2Klein4b},
        {"flux1_schnell", cf::ImageModel::Flux1Schnell},
        {"recraft", cf::ImageModel::RecraftV4},
        {"seedream", cf::ImageModel::Seedream5Lite},
        {"wan", cf::ImageModel::Wan26Image},
    };
    return choose(word, table, cf::ImageModel::Flux2Dev);
}

// "hd" and "minimax_hd" are two words for the same model. An absent or unknown word gives
// MinimaxSpeech28Turbo.
cf::SpeechModel speech_model_choice(std::optional<std::string_view> word) {
    static constexpr std::pair<std::string_view, cf::SpeechModel> table[] = {
        {"minimax_turbo", cf::SpeechModel::MinimaxSpeech28Turbo},
        {"minimax_hd", cf::SpeechModel::MinimaxSpeech28Hd},
        {"hd", cf::SpeechModel::MinimaxSpeech28Hd},
        {"inworld_max", cf::SpeechModel::InworldTts15Max},
        {"inworld_mini", cf::SpeechModel::InworldTts15Mini},
        {"openai", cf::SpeechModel::OpenaiTts1},
        {"openai_hd", cf::SpeechModel::OpenaiTts1Hd},
    };
    return choose(word, table, cf::SpeechModel::MinimaxSpeech28Turbo);
}

// Has three outcomes: an absent word gives no emotion at all, a listed word gives its own, and
// another word such as "excited" gives Fluent.
std::optional<cf::SpeechEmotion> emotion_choice(std::optional<std::string_view> word) {
    static constexpr std::pair<std::string_view, cf::SpeechEmotion> table[] = {
        {"happy", cf::SpeechEmotion::Happy},         {"sad", cf::SpeechEmotion::Sad},
        {"angry", cf::SpeechEmotion::Angry},         {"fearful", cf::SpeechEmotion::Fearful},
        {"disgusted", cf::SpeechEmotion::Disgusted}, {"surprised", cf::SpeechEmotion::Surprised},
        {"calm", cf::SpeechEmotion::Calm},
    };
    // Tested before choose, which would otherwise turn an absent word into Fluent and lose the
    // difference between unset and unknown.
    if (!word) return std::nullopt;
    return choose(word, table, cf::SpeechEmotion::Fluent);
}

// Matches words, not ratios: "portrait" gives 9:16, while a text outside the table, "1:1"
// included, gives 16:9. An absent word gives no ratio, which the generators pass on as an empty
// optional.
std::optional<providers::AspectRatio> aspect_word_choice(std::optional<std::string_view> word) {
    using providers::AspectRatio;
    static constexpr std::pair<std::string_view, AspectRatio> table[] = {
        {"square", AspectRatio::Ratio1x1},
        {"portrait", AspectRatio::Ratio9x16},
        {"standard", AspectRatio::Ratio4x3},
        {"ultrawide", AspectRatio::Ratio21x9},
    };
    if (!word) return std::nullopt;
    return choose(word, table, AspectRatio::Ratio16x9);
}

asio::awaitable<ToolOutcome> cf_generate_video(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto prompt = text_argument(arguments, "prompt");
    if (!prompt) co_return ve_core::unexpected(missing("prompt"));
    const cf::VideoModel model = video_model_choice(text_argument(arguments, "model"));
    // Five seconds is used when the argument yields no number. The same value goes to the provider
    // and into the result.
    const std::uint32_t duration = saturating_u32_argument(arguments, "duration_seconds").value_or(5);
    const auto aspect = aspect_word_choice(text_argument(arguments, "aspect_ratio"));
    auto image = owned(text_argument(arguments, "image_input"));

    // The view from text_argument cannot be moved from, so the prompt is copied once here and that
    // copy is handed over to the provider call.
    std::string prompt_text(*prompt);
    auto video = co_await cf::generate_video(orchestrator.provider_clients.workers_ai, model, std::move(prompt_text),
                                             std::move(image), duration, aspect);
    if (!video.has_value()) co_return ve_core::unexpected(std::move(video.error()));

    // Built only after the error check, since the moves below take the strings out of a successful
    // result.
    json::Object out;
    put(out, "video_url", std::move(video->reference));
    put(out, "model", std::move(video->model_id));
    // Reports the duration that was asked for; the provider's result is not consulted for it.
    put(out, "duration_seconds", duration);
    put(out, "next_action", url_next_action("video_url", "video", "cf_generated_video"));
    co_return json::Value(std::move(out));
}

asio::awaitable<ToolOutcome> cf_generate_image(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto prompt = text_argument(arguments, "prompt");
    if (!prompt) co_return ve_core::unexpected(missing("prompt"));
    const cf::ImageModel model = image_model_choice(text_argument(arguments, "model"));
    // Size and style are forwarded as free text with no table, so values are not checked or
    // replaced at this point.
    auto size = owned(text_argument(arguments, "size"));
    auto style = owned(text_argument(arguments, "style"));
    const auto aspect = aspect_word_choice(text_argument(arguments, "aspect_ratio"));

    std::string prompt_text(*prompt);
    auto image = co_await cf::generate_image(orchestrator.provider_clients.workers_ai, model, std::move(prompt_text),
                                             std::move(size), std::move(style), aspect);
    if (!image.has_value()) co_return ve_core::unexpected(std::move(image.error()));

    json::Object out;
    put(out, "image_data", std::move(image->reference));
    put(out, "model", std::move(image->model_id));
    put(out, "next_action", image_next_action);
    co_return json::Value(std::move(out));
}

asio::awaitable<ToolOutcome> cf_text_to_speech(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto text = text_argument(arguments, "text");
    if (!text) co_return ve_core::unexpected(missing("text"));
    const cf::SpeechModel model = speech_model_choice(text_argument(arguments, "model"));
    // Kept as a named string and passed without a move, because the result reports the voice after
    // the call has finished.
    const std::string voice(text_argument(arguments, "voice_id").value_or(default_voice));
    const auto emotion = emotion_choice(text_argument(arguments, "emotion"));
    std::optional<float> speed;
    // Without a speed argument the optional stays empty and no default is made up here. A given
    // number is narrowed to float by as_f32.
    if (const auto n = number_argument(arguments, "speed")) speed = as_f32(*n);

    std::string speech_text(*text);
    auto speech = co_await cf::text_to_speech(orchestrator.provider_clients.workers_ai, model, std::move(speech_text),
                                              voice, speed, emotion);
    if (!speech.has_value()) co_return ve_core::unexpected(std::move(speech.error()));

    json::Object out;
    put(out, "audio_url", std::move(speech->reference));
    put(out, "model", std::move(speech->model_id));
    put(out, "voice_id", voice);
    put(out, "next_action", url_next_action("audio_url", "audio", "cf_speech"));
    co_return json::Value(std::move(out));
}

asio::awaitable<ToolOutcome> cf_generate_music(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto prompt = text_argument(arguments, "prompt");
    if (!prompt) co_return ve_core::unexpected(missing("prompt"));
    // Vocals are the default. Lyrics are forwarded even when instrumental is true, so the provider
    // call receives both.
    const bool instrumental = bool_argument(arguments, "instrumental").value_or(false);
    auto lyrics = owned(text_argument(arguments, "lyrics"));

    std::string prompt_text(*prompt);
    auto music = co_await cf::generate_music(orchestrator.provider_clients.workers_ai, std::move(prompt_text),
                                             std::move(lyrics), instrumental);
    if (!music.has_value()) co_return ve_core::unexpected(std::move(music.error()));

    json::Object out;
    put(out, "audio_url", std::move(music->reference));
    put(out, "model", std::move(music->model_id));
    put(out, "instrumental", instrumental);
    put(out, "next_action", url_next_action("audio_url", "audio", "cf_music"));
    co_return json::Value(std::move(out));
}

}  // namespace ve_brain
