/*
 * Generates music with Lyria from a text prompt or from an image. Both tools choose a model and a
 * length from the requested seconds, write that length into the prompt, and await the same client
 * call. One shared wrapper turns the outcome into JSON. The requested length and the capped one
 * are kept apart: the first is reported back, the second goes to the provider.
 */
#include "ve_brain/tools/music_tools.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "ve_brain/providers/lyria/lyria_client.hpp"
#include "ve_brain/tools/tool_arguments.hpp"

namespace ve_brain {
namespace {

namespace json = ve_core::json;
namespace lyria = providers::lyria;
using ve_core::unexpected;

// Used when the arguments give no duration. It falls within the clip model's range.
constexpr std::int32_t default_seconds = 30;

ToolOutcome music_result(ve_core::expected<lyria::LyriaResult, std::string> outcome, std::int32_t requested,
                         std::string_view file_name) {
    if (!outcome.has_value()) return unexpected(std::move(outcome.error()));
    json::Object out = media_result("audio_base64", outcome->audio);
    out.emplace("mime_type", json::Value(std::move(outcome->mime_type)));
    // This is the length asked for, neither measured from the audio nor capped. A request for 200
    // seconds reports 200 here, though the prompt said 184.
    out.emplace("duration_seconds", json::Value(requested));
    out.emplace("next_action", json::Value(base64_next_action("audio_base64", "audio", file_name)));
    return json::Value(std::move(out));
}

}  // namespace

// Up to 30 seconds goes to the clip model and anything longer to the pro model, capped at 184. So
// 30 gives the clip model with 30, 31 the pro model with 31, and 200 the pro model with 184.
MusicLength music_length(std::int32_t requested_seconds) noexcept {
    if (requested_seconds < 31) return {lyria::clip_model, std::min(requested_seconds, 30)};
    return {lyria::pro_model, std::min(requested_seconds, 184)};
}

asio::awaitable<ToolOutcome> generate_music(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.lyria;
    if (!client) co_return unexpected(std::string("Lyria not configured"));
    const auto prompt = text_argument(arguments, "prompt");
    if (!prompt) co_return unexpected(missing("prompt"));
    const std::int32_t requested = low32_integer_argument(arguments, "duration_seconds").value_or(default_seconds);
    const auto negative = text_argument(arguments, "negative_prompt");

    const MusicLength length = music_length(requested);
    // The prompt "calm piano" with 45 seconds and the negative "drums" becomes "calm piano,
    // approximately 45 seconds long. Avoid: drums".
    std::string text = fmt::format("{}, approximately {} seconds long", *prompt, length.prompt_seconds);
    if (negative) text += fmt::format(". Avoid: {}", *negative);
    lyria::LyriaRequest request{std::string(length.model), {}};
    request.input.emplace_back(lyria::LyriaText{std::move(text)});

    // The capped length is passed as a number too, and it must agree with the one written in the
    // prompt.
    auto outcome =
        co_await lyria::generate_music(*client, request, static_cast<std::uint32_t>(length.prompt_seconds));
    co_return music_result(std::move(outcome), requested, "generated_music");
}

// Only the image is required. The prompt, duration and MIME type all have defaults, and a negative
// prompt is not read.
asio::awaitable<ToolOutcome> generate_music_from_image(const Orchestrator& orchestrator,
                                                       const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.lyria;
    if (!client) co_return unexpected(std::string("Lyria not configured"));
    if (!text_argument(arguments, "image_base64")) co_return unexpected(missing("image_base64"));
    const std::int32_t requested = low32_integer_argument(arguments, "duration_seconds").value_or(default_seconds);
    const auto prompt = text_argument(arguments, "prompt");
    const std::string_view mime_type = text_argument(arguments, "mime_type").value_or("image/png");
    auto image = decode_base64_argument(arguments, "image_base64", "image");
    if (!image.has_value()) co_return unexpected(std::move(image.error()));

    const MusicLength length = music_length(requested);
    const std::string_view lead = prompt ? *prompt : "Generate music that matches the mood of this image";
    lyria::LyriaRequest request{std::string(length.model), {}};
    // The image goes in first and the text second, so the input holds two parts where
    // generate_music sends one.
    request.input.emplace_back(lyria::LyriaImage{std::string(mime_type), std::move(*image)});
    request.input.emplace_back(
        lyria::LyriaText{fmt::format("{}, approximately {} seconds long", lead, length.prompt_seconds)});

    auto outcome =
        co_await lyria::generate_music(*client, request, static_cast<std::uint32_t>(length.prompt_seconds));
    co_return music_result(std::move(outcome), requested, "music_from_image");
}

}  // namespace ve_brain
