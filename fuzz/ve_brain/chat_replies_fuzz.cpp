// Arbitrary bytes read as every chat reply and as a saved conversation; a read
// conversation must write back to a text that reads as the same messages, and
// parsed values go through the plan step reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ve_brain/demo/llm/model_replies.hpp"
#include "ve_brain/orchestrator/conversation.hpp"
#include "ve_brain/orchestrator/plan.hpp"
#include "ve_brain/providers/kimi/chat_response.hpp"
#include "ve_core/invariant.hpp"
#include "ve_core/json/value.hpp"

namespace {

template <class T>
void read(std::string_view text) {
    auto r = T::from_json_text(text);
    if (!r.has_value() && r.error().message().empty()) ve_core::invariant_failed("read failure without text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    read<ve_brain::providers::kimi::ChatResponse>(text);
    read<ve_brain::demo::llm::ChatResponse>(text);
    read<ve_brain::demo::llm::GeminiResponse>(text);
    auto conversation = ve_brain::read_conversation_json(text);
    if (conversation.has_value()) {
        auto again = ve_brain::read_conversation_json(ve_brain::write_conversation_json(*conversation));
        if (!again.has_value() || *again != *conversation) ve_core::invariant_failed("conversation round trip");
    }
    if (auto value = ve_core::json::parse_value(text); value.has_value()) {
        (void)ve_brain::PlanStep::list_from_value(*value);
        (void)ve_brain::Plan::from_value(std::move(*value));
    }
    return 0;
}
