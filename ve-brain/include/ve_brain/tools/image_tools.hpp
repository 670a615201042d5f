#pragma once
// The executor's image branches on the Google image models: generation and
// masked edits through the image generation model, free-text and preset edits
// through the Gemini image model. Each answers with the image as base64, its
// MIME type and a hint to import it.
#include <asio/awaitable.hpp>

#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_brain/tools/ai_tool_executor.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain {

asio::awaitable<ToolOutcome> imagen_generate(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> imagen_inpaint_insert(const Orchestrator& orchestrator,
                                                   const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> imagen_inpaint_remove(const Orchestrator& orchestrator,
                                                   const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> imagen_replace_background(const Orchestrator& orchestrator,
                                                       const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> edit_image_natural(const Orchestrator& orchestrator,
                                                const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> blur_background(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> remove_from_image(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);

// The generation body: sample count 1, the ratio and negative prompt when
// given, adult people allowed.
std::string imagen_generate_body(std::string_view prompt, std::optional<std::string_view> aspect_ratio,
                                 std::optional<std::string_view> negative_prompt);

}  // namespace ve_brain
