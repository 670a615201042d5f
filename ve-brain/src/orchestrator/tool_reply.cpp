#include "ve_brain/orchestrator/tool_reply.hpp"

#include <utility>

#include "ve_core/json/writer.hpp"

namespace ve_brain {

std::string tool_reply_text(std::string_view tool, bool success, const ve_core::json::Value& result) {
    ve_core::json::Writer w;
    w.begin_object();
    w.key("tool");
    w.string(tool);
    w.key("success");
    w.boolean(success);
    w.key("result");
    w.value(result);
    w.end_object();
    return std::move(w).take();
}

std::string tool_failure_text(std::string_view tool, std::string_view error) {
    return tool_reply_text(tool, false, ve_core::json::Object{{"error", std::string(error)}});
}

providers::kimi::ChatMessage tool_message(std::string call_id, std::string content) {
    providers::kimi::ChatMessage m;
    m.role = "tool";
    m.content = std::move(content);
    m.tool_call_id = std::move(call_id);
    return m;
}

}  // namespace ve_brain
