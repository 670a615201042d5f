#include "ve_ffi/editor_tool_message.hpp"

#include <utility>

#include "ve_core/json/string_escape.hpp"

namespace ve_ffi {

ExecutionResult execution_result(std::string action, const ve_tools::ToolResult& outcome,
                                 std::optional<std::string> tool_call_id) {
    ExecutionResult r;
    r.action = std::move(action);
    r.success = outcome.success();
    if (outcome.output()) r.result = ve_brain::ToolResult(ve_tools::tool_output_to_json(*outcome.output()));
    r.error = outcome.error();
    r.tool_call_id = std::move(tool_call_id);
    return r;
}

std::string result_text(const ExecutionResult& result) {
    std::string out;
    out.reserve(128);
    // Written by hand in byte order of the names, so a long result is spliced in
    // as already written instead of being copied into a tree first.
    out += R"({"action":)";
    ve_core::json::append_quoted(out, result.action);
    out += R"(,"error":)";
    if (result.error) {
        ve_core::json::append_quoted(out, *result.error);
    } else {
        out += "null";
    }
    out += R"(,"result":)";
    result.result.append_to(out);
    out += R"(,"success":)";
    out += result.success ? "true" : "false";
    out += '}';
    return out;
}

}  // namespace ve_ffi
