/*
 * Converts a conversation to a JSON array and back, leaving out system messages on writing, so a
 * list read back has to be joined to a system message held elsewhere.
 */
#include "ve_brain/orchestrator/conversation.hpp"

#include "ve_core/json/kinds.hpp"
#include "ve_core/json/reader.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_brain {
namespace {

namespace json = ve_core::json;

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string write_conversation_json(const std::vector<ChatMessage>& messages) {
    std::size_t estimate = 2;
    // Only a reservation: an eighth is added for escapes, so 800 bytes of content count as 64 +
    // 800 + 100 = 964.
    for (const auto& m : messages) estimate += 64 + (m.content ? m.content->size() + m.content->size() / 8 : 0);
    json::Writer w;
    w.reserve(estimate);
    w.begin_array();
    for (const auto& m : messages) {
        if (m.role == "system") continue;
        m.write_json(w);
    }
    w.end_array();
    return std::move(w).take();
}

json::Result<std::vector<ChatMessage>> read_conversation_json(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_json_whitespace(text[i])) ++i;
    // Blank text means an empty conversation; the JSON reader would have no document to read.
    if (i == text.size()) return std::vector<ChatMessage>{};
    using Messages = json::kind::List<json::RecordKind<ChatMessage, &ChatMessage::record_description>>;
    return json::read_document(text, [](json::Reader& r) -> json::Result<std::vector<ChatMessage>> {
        std::vector<ChatMessage> out;
        auto read = Messages::read(r, out);
        if (!read) return ve_core::unexpected(read.error());
        return out;
    });
}

}  // namespace ve_brain
