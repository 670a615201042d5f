#include "assistant/assistant_hooks.hpp"

#include "assistant/assistant_ui_state.hpp"
#include "assistant/engine_conversation.hpp"

namespace kestrova::assistant {

std::optional<std::string> AssistantHooks::currentChatSnapshot() { return std::nullopt; }

void AssistantHooks::refreshPendingConsents() {}

void AssistantHooks::postAssistantMessage(const QString& text) {
    if (ui_ != nullptr) ui_->messages()->append(ChatMsg::assistantText(text));
}

void AssistantHooks::setSignedIn(bool) {}

void AssistantHooks::signedInAgain() {
    // Without chats of its own the memory is nobody's afterwards.
    if (auto snapshot = currentChatSnapshot()) EngineConversation::shared().import(QUuid(), std::move(*snapshot));
}

void AssistantHooks::finishLeaving() { EngineConversation::shared().drain(); }

}  // namespace kestrova::assistant
