#include "assistant/assistant_hooks.hpp"

#include "assistant/chat_message_list.hpp"

namespace kestrova::assistant {

std::optional<std::string> AssistantHooks::currentChatSnapshot() { return std::nullopt; }

void AssistantHooks::refreshPendingConsents() {}

void AssistantHooks::postAssistantMessage(const QString& text) {
    if (messages_ != nullptr) messages_->append(ChatMsg::assistantText(text));
}

}  // namespace kestrova::assistant
