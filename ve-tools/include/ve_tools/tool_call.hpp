#pragma once
// A whole tool call, {"name": tool, "params": arguments}, read into one Tool.
// Members are taken in their given order; only "name" and "params" count.
// Arguments met before the name are held as buffered content and read once
// the name is known.
#include <string>
#include <utility>
#include <vector>

#include "ve_core/json/value.hpp"
#include "ve_tools/tool.hpp"

namespace ve_tools {

// A parsed call object: members in their (byte-wise) key order.
ParamsResult<Tool> deserialize_tool_from_json_value(ve_core::json::Object object);

struct ToolCallMember {
    std::string key;
    ve_core::json::Value value;
};

// Members in the caller's order; keys may repeat.
ParamsResult<Tool> deserialize_tool_from_members(std::vector<ToolCallMember> members);

}  // namespace ve_tools
