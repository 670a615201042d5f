#pragma once
// The chat model's tool calls, by snake_case name with JSON arguments, run
// against the editing context. Some names get a fixed reply (their service is
// not in this application); about sixty are read by hand with lenient keys and
// defaults; every other name is turned into a tool name and read strictly.
#include <string_view>
#include <variant>

#include "ve_core/json/value.hpp"
#include "ve_core/project.hpp"
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool.hpp"
#include "ve_tools/tool_output.hpp"

namespace ve_tools {

// One call end to end; every problem is a failed ToolResult.
ToolResult execute_tool_call(std::string_view name, const ve_core::json::Value& arguments, EditingContext& ctx);

// Everything but the dispatch: the Tool the call would run, or the text the
// call fails with (a fixed reply, a missing argument, or the generic
// failure). The project is only read (to find the clip a split or trim means).
std::variant<Tool, ToolFailure> build_tool_call(std::string_view name, const ve_core::json::Value& arguments,
                                                const ve_core::Project& project);

enum class ToolNameRoute { FixedReply, HandRead, Generic };

// How a name is handled; one table lookup whatever the name.
ToolNameRoute tool_name_route(std::string_view name);

// The tool name a snake_case name turns into on the generic path: each piece
// between underscores with its first character upper-cased ("go_to_start"
// gives "GoToStart"; empty pieces add nothing).
std::string tool_variant_name_from_snake(std::string_view name);

}  // namespace ve_tools
