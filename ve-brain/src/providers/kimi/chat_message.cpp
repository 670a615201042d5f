/*
 * Reads chat messages of a saved conversation from JSON and writes them into a request body.
 * Reading goes through the record tables and accepts only the listed roles, while write_json puts
 * out whatever role the message holds. Tool calls nest inside a message and follow the same path
 * both ways.
 */
#include "ve_brain/providers/kimi/chat_message.hpp"

#include <array>
#include <string_view>

#include "ve_core/json/data_error.hpp"

namespace ve_brain::providers::kimi {
namespace {

namespace k = ve_core::json::kind;

// Serves both as the accepted set and as the list of names given in the error, so the two cannot
// drift apart.
constexpr std::array<std::string_view, 3> imported_roles = {"user", "assistant", "tool"};

// A role of a saved conversation: one of the three names; written as it is.
struct ImportedRole {
    // The text is stored in out before it is checked, so after a failure out holds the rejected
    // name. "system" fails here, as does "User", since the comparison is exact.
    static json::Result<void> read(json::Source& s, std::string& out) {
        auto r = s.read_string_into(out, "a string");
        if (!r) return r;
        for (auto name : imported_roles) {
            if (out == name) return {};
        }
        return ve_core::unexpected(s.error_at_last_value(json::unknown_variant_message(out, imported_roles)));
    }
    static void write(json::Writer& w, const std::string& v) { w.string(v); }
    static bool is_empty(const std::string& v) { return v.empty(); }
};

}  // namespace

// Name and arguments must both be strings; the arguments stay as text and are not parsed as JSON
// here.
VE_BRAIN_REPLY_RECORD(FunctionCallEntry, "FunctionCallEntry",
                      (required_field<S, &S::name, k::String>("name")),
                      (required_field<S, &S::arguments, k::String>("arguments")))

VE_BRAIN_REPLY_RECORD(ToolCallEntry, "ToolCallEntry",
                      (required_field<S, &S::id, k::String>("id")),
                      (required_field<S, &S::type, k::String>("type")),
                      (required_field<S, &S::function, Rec<FunctionCallEntry>>("function")))

VE_BRAIN_REPLY_RECORD(ChatMessage, "ChatMessage",
                      (required_field<S, &S::role, ImportedRole>("role")),
                      (optional_field<S, &S::content, OptText>("content")),
                      (optional_field<S, &S::reasoning_content, OptText>("reasoning_content")),
                      (optional_field<S, &S::tool_calls, OptList<ToolCallEntry>>("tool_calls")),
                      (optional_field<S, &S::tool_call_id, OptText>("tool_call_id")))

ChatMessage ChatMessage::assistant(std::optional<std::string> content, std::optional<std::string> reasoning_content,
                                   std::optional<std::vector<ToolCallEntry>> tool_calls) {
    ChatMessage m;
    m.role = "assistant";
    m.content = std::move(content);
    m.reasoning_content = std::move(reasoning_content);
    m.tool_calls = std::move(tool_calls);
    return m;
}

// Fields that are not set are left out instead of written as null, but a set empty string or list
// is still written.
void ChatMessage::write_json(json::Writer& w) const {
    w.begin_object();
    w.key("role");
    w.string(role);
    if (content) {
        w.key("content");
        w.string(*content);
    }
    if (reasoning_content) {
        w.key("reasoning_content");
        w.string(*reasoning_content);
    }
    if (tool_calls) {
        w.key("tool_calls");
        w.begin_array();
        for (const auto& call : *tool_calls) {
            w.begin_object();
            w.key("id");
            w.string(call.id);
            w.key("type");
            w.string(call.type);
            w.key("function");
            w.begin_object();
            w.key("name");
            w.string(call.function.name);
            w.key("arguments");
            // Written as a string, so JSON inside it is escaped: {"a":1} goes out as "{\"a\":1}".
            w.string(call.function.arguments);
            w.end_object();
            w.end_object();
        }
        w.end_array();
    }
    if (tool_call_id) {
        w.key("tool_call_id");
        w.string(*tool_call_id);
    }
    w.end_object();
}

}  // namespace ve_brain::providers::kimi
