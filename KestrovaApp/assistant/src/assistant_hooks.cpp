/*
 * Supplies the plain behaviour of the assistant's hooks, for an assistant that keeps no saved
 * chats. Messages go straight to the list in the UI state, consent and indexing calls are passed
 * to the analysis object, and calls about stored chats do nothing. Calls made before a UI state or
 * analysis object is attached are ignored.
 */
#include "assistant/assistant_hooks.hpp"

#include "assistant/assistant_ui_state.hpp"
#include "assistant/engine_conversation.hpp"

namespace kestrova::assistant {

std::optional<std::string> AssistantHooks::currentChatSnapshot() { return std::nullopt; }

void AssistantHooks::refreshPendingConsents() {
    if (analysis_ != nullptr) analysis_->refreshPendingConsents();
}

void AssistantHooks::offerAIIndex(const QString& clipId, const QString& question, bool extractHighlights) {
    if (analysis_ != nullptr) analysis_->offerAIIndex(clipId, question, extractHighlights);
}

void AssistantHooks::postAssistantMessage(const QString& text) {
    if (ui_ != nullptr) ui_->messages()->append(ChatMsg::assistantText(text));
}

void AssistantHooks::setSignedIn(bool) {}

// Here currentChatSnapshot() gives nothing, so no import happens unless it is overridden to return
// one.
void AssistantHooks::signedInAgain() {
    // Without chats of its own the memory is nobody's afterwards.
    if (auto snapshot = currentChatSnapshot()) EngineConversation::shared().import(QUuid(), std::move(*snapshot));
}

void AssistantHooks::startNewChat() {
    if (ui_ == nullptr) return;
    ui_->messages()->setMessages({});
    ui_->setChatAttachments({});
    closeHistory();
}

void AssistantHooks::switchTo(const Chat&) {}

void AssistantHooks::deleteChat(const Chat&) {}

void AssistantHooks::closeHistory() {
    if (ui_ == nullptr) return;
    ui_->setShowChatList(false);
    ui_->setChatSearch({});
}

QUuid AssistantHooks::conversationId() const { return {}; }

// The conversation id here is the null UUID, so an update addressed to any other chat is dropped.
// An unknown message id makes `change` fill in a blank message, which is then appended.
void AssistantHooks::updateMessage(const QUuid& chatId, const QUuid& messageId,
                                   const std::function<void(ChatMsg&)>& change) {
    if (ui_ == nullptr || !change || chatId != conversationId()) return;
    ChatMessageList& list = *ui_->messages();
    const qsizetype row = list.indexOf(messageId);
    ChatMsg msg;
    if (row >= 0) msg = list.messages()[row];
    change(msg);
    // Set after `change`, which may have overwritten the whole message, id included.
    msg.id = messageId;
    if (row >= 0) {
        list.replace(row, std::move(msg));
    } else {
        list.append(std::move(msg));
    }
}

void AssistantHooks::finishLeaving() { EngineConversation::shared().drain(); }

}  // namespace kestrova::assistant
