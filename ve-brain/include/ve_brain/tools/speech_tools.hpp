#pragma once
// The executor's speech and voice branches: speech with a stock voice, voice
// cloning and speech in the cloned voice, styled speech and multi-speaker
// dialogue. Each answers with the audio as base64 and a hint to import it (or,
// for cloning, the voice key).
#include <asio/awaitable.hpp>

#include <optional>
#include <string_view>

#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_brain/providers/chirp/chirp_client.hpp"
#include "ve_brain/tools/ai_tool_executor.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain {

// The cloning language of a text: a code ("en-US", "ko-KR") or its short form
// ("en", "ko", and "zh" for Mandarin), compared exactly; anything else is English.
providers::chirp::SpeechLanguage cloning_language(std::string_view text) noexcept;

// The canonical name of a listed styled-speech voice (compared exactly), else "Aoede".
std::string_view styled_voice(std::optional<std::string_view> voice) noexcept;

asio::awaitable<ToolOutcome> generate_speech(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> clone_voice(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> speak_with_cloned_voice(const Orchestrator& orchestrator,
                                                     const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> speak_with_style(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> generate_dialogue(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);

}  // namespace ve_brain
