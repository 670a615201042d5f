#pragma once
// The executor's music branches on the Google music model: from a prompt, or
// from an image's mood. The requested length picks the model (short clips, or
// the longer model above 30 s) and is written into the prompt, capped at what
// the model can make.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <string_view>

#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_brain/tools/ai_tool_executor.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain {

struct MusicLength {
    std::string_view model;
    std::int32_t prompt_seconds;  // the length written into the prompt
};

// Under 31 s: the clip model and at most 30; else the pro model and at most 184.
MusicLength music_length(std::int32_t requested_seconds) noexcept;

asio::awaitable<ToolOutcome> generate_music(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> generate_music_from_image(const Orchestrator& orchestrator,
                                                       const ve_core::json::Value& arguments);

}  // namespace ve_brain
