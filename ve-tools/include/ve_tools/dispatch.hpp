#pragma once
// The one entry point that applies a tool to the editing context: it routes
// every tool to its operation and turns the outcome into a ToolResult. It
// never fails by itself and rolls nothing back.
#include "ve_tools/editing_context.hpp"
#include "ve_tools/tool.hpp"
#include "ve_tools/tool_output.hpp"

namespace ve_tools {

ToolResult dispatch_tool(EditingContext& ctx, Tool&& tool);

}  // namespace ve_tools
