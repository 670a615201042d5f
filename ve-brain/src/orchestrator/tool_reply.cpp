/*
 * Wraps a tool's result in the JSON object that goes back to the model, in a message tied to its
 * call by the call id.
 */
#include "ve_brain/orchestrator/tool_reply.hpp"

#include <utility>

#include "ve_core/json/writer.hpp"

namespace ve_brain {

std::string tool_reply_text(std::string_view tool, bool success, const ToolResult& result) {
    ve_core::json::Writer w;
    w.begin_object();
    w.key("tool");
    w.string(tool);
    w.key("success");
    w.boolean(success);
    // The object is left open after this key: the result is spliced in as text, and the brace
    // pushed at the end closes it.
    w.key("result");
    // The result goes in as it stands: a written one is only copied.
    std::string out = std::move(w).take();
    out.reserve(out.size() + result.written_text().size() + 1);
    result.append_to(out);
    out.push_back('}');
    return out;
}

std::string tool_failure_text(std::string_view tool, std::string_view error) {
    return tool_reply_text(tool, false, ToolResult::error(error));
}

providers::kimi::ChatMessage tool_message(std::string call_id, std::string content) {
    providers::kimi::ChatMessage m;
    m.role = "tool";
    m.content = std::move(content);
    m.tool_call_id = std::move(call_id);
    return m;
}

}  // namespace ve_brain
