#pragma once
// The tools whose arguments the bridge reads itself, under lenient keys with
// defaults; a missing required argument gives the tool's short text.
#include <span>
#include <string_view>
#include <variant>

#include "ve_core/json/value.hpp"
#include "ve_core/project.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool.hpp"

namespace ve_tools::bridge {

using Built = std::variant<Tool, ToolFailure>;
// Reads the effective arguments; the project is only consulted by the tools
// that find their clip by time or kind.
using HandReader = Built (*)(const ve_core::json::Value& args, const ve_core::Project& project);

struct HandReadTool {
    std::string_view name;
    HandReader read;
};

// Every hand-read tool, in no particular order.
std::span<const HandReadTool> hand_read_tools();

}  // namespace ve_tools::bridge
