#pragma once
// The executor's Indian-language branches on one speech and text service:
// speech from text, text from speech, translation and transliteration in
// eleven languages named by code or by name.
#include <asio/awaitable.hpp>

#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_brain/tools/ai_tool_executor.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain {

asio::awaitable<ToolOutcome> speak_indian(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> transcribe_indian(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> translate_text(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> transliterate(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);

}  // namespace ve_brain
