#pragma once
// The executor's own branch of the video model: extending a video's frame to
// another aspect ratio. (Generation, inpainting and interpolation are carried
// out whole by the video model's tool handlers.)
#include <asio/awaitable.hpp>

#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_brain/tools/ai_tool_executor.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain {

asio::awaitable<ToolOutcome> video_outpaint(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);

}  // namespace ve_brain
