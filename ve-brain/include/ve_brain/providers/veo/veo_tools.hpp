#pragma once
// Three of the executor's video tools, carried out whole here: each reads the
// model's arguments, runs one video operation and answers with the video as
// base64 and a hint to import it. They read the assistant's video client only.
#include <asio/awaitable.hpp>

#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_brain/tools/ai_tool_executor.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain::providers::veo {

// `orchestrator` and `arguments` outlive the awaited call.
asio::awaitable<ToolOutcome> tool_generate_video(const Orchestrator& orchestrator,
                                                 const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> tool_video_inpaint(const Orchestrator& orchestrator,
                                                const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> tool_video_interpolate(const Orchestrator& orchestrator,
                                                    const ve_core::json::Value& arguments);

}  // namespace ve_brain::providers::veo
