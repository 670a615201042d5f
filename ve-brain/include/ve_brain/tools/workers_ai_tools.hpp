#pragma once
// The executor's four tools on the hosted generation models: video, image,
// speech and music. They need no service entry of their own (the Workers AI
// configuration is always there) and answer with the media's address or data
// and a hint to import it.
#include <asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_brain/providers/aspect_ratio.hpp"
#include "ve_brain/providers/cloudflare_ai/image_generation.hpp"
#include "ve_brain/providers/cloudflare_ai/speech_generation.hpp"
#include "ve_brain/providers/cloudflare_ai/video_generation.hpp"
#include "ve_brain/tools/ai_tool_executor.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain {

// Choices read from the model's words; an unlisted word takes the default,
// and so does a missing or non-text argument.
providers::cloudflare_ai::VideoModel video_model_choice(std::optional<std::string_view> word);
providers::cloudflare_ai::ImageModel image_model_choice(std::optional<std::string_view> word);
providers::cloudflare_ai::SpeechModel speech_model_choice(std::optional<std::string_view> word);
// A listed emotion, "fluent" for any other text, none without a text.
std::optional<providers::cloudflare_ai::SpeechEmotion> emotion_choice(std::optional<std::string_view> word);
// "square" 1:1, "portrait" 9:16, "standard" 4:3, "ultrawide" 21:9, any other
// text 16:9; none without a text.
std::optional<providers::AspectRatio> aspect_word_choice(std::optional<std::string_view> word);

asio::awaitable<ToolOutcome> cf_generate_video(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> cf_generate_image(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> cf_text_to_speech(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> cf_generate_music(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);

}  // namespace ve_brain
