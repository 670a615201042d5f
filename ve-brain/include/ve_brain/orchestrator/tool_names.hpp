#pragma once
// Which tool calls belong to the editor, and the note that stands for one.
#include <span>
#include <string_view>

#include "ve_brain/orchestrator/tool_result.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain {

// Whole, case-sensitive names; one search of a sorted table.
bool classify_tool_name(std::string_view name) noexcept;

// Every editor tool name, sorted byte-wise.
std::span<const std::string_view> editor_tool_names() noexcept;

// {"action": name, "arguments": arguments, "execute_in": "editor"}, written
// straight from the arguments (no copy of them is made).
ToolResult editor_action_note(std::string_view name, const ve_core::json::Value& arguments);

// The note's text around the quoted name and the compact arguments, for
// callers that write notes of known names ahead of time.
namespace editor_note_text {
inline constexpr std::string_view before_name = R"({"action":)";
inline constexpr std::string_view before_arguments = R"(,"arguments":)";
inline constexpr std::string_view after_arguments = R"(,"execute_in":"editor"})";
}  // namespace editor_note_text

}  // namespace ve_brain
