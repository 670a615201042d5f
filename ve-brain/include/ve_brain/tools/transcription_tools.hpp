#pragma once
// The executor's transcription of an audio address the speech service fetches
// itself. (The inline-audio transcription tool is the speech client's own
// transcribe(), registered as it is.)
#include <asio/awaitable.hpp>

#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_brain/tools/ai_tool_executor.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain {

// {"language": null, "segments": <how many>, "text": <transcript>}.
asio::awaitable<ToolOutcome> transcribe_audio_tool(const Orchestrator& orchestrator,
                                                   const ve_core::json::Value& arguments);

}  // namespace ve_brain
