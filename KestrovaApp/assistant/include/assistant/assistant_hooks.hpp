#pragma once
// What the editor asks of the assistant panel, on top of the chat loading and
// storing the session asks for. The defaults hold no chat.
#include "editor_model/session/session_hooks.hpp"

#include "assistant/chat_msg.hpp"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <string>

namespace kestrova::assistant {

class AssistantUiState;
struct Chat;

// The clip-analysis flows as the hooks reach them: the offer of an analysis and the
// second look at offers the balance did not cover.
class AnalysisEntry {
public:
    virtual ~AnalysisEntry() = default;
    // `question` null: an analysis without a question (an empty one is a question).
    virtual void offerAIIndex(const QString& clipId, const QString& question, bool extractHighlights) = 0;
    virtual void refreshPendingConsents() = 0;
};

class AssistantHooks : public editor_model::SessionHooks {
public:
    // The engine's export of the current chat's context, to give back after a
    // sign-in; none without a current chat.
    virtual std::optional<std::string> currentChatSnapshot();
    // Run when the application becomes active again: the attached analysis looks
    // again at the offers the balance did not cover.
    virtual void refreshPendingConsents();
    // Offers to analyse clip `clipId` (UUID text) through the attached analysis;
    // nothing without one.
    virtual void offerAIIndex(const QString& clipId, const QString& question, bool extractHighlights);
    // A reply of the assistant's own, such as the news that a demo is on the
    // timeline. The default adds it to the attached state's messages, if any.
    virtual void postAssistantMessage(const QString& text);
    // The editor's sign-in state, when the editor is made and whenever it is read again.
    virtual void setSignedIn(bool signedIn);
    // A user signed in while the editor was open: the current chat's snapshot goes
    // back to the engine, on the engine's conversation worker.
    virtual void signedInAgain();
    // The editor is being left, after its last save of the chat: the main thread
    // waits for the engine's conversation calls so nothing of that save is lost.
    virtual void finishLeaving();

    // The chat panel's history operations. The defaults keep only the conversation
    // on screen: a new chat empties it; there are no saved chats to open or delete.
    virtual void startNewChat();
    virtual void switchTo(const Chat& chat);
    virtual void deleteChat(const Chat& chat);
    virtual void closeHistory();
    // The id the conversation on screen is saved under (the default: none).
    virtual QUuid conversationId() const;
    // Rewrites (or, when absent, appends) message `messageId` of chat `chatId`
    // through `change`. The default reaches only the conversation on screen.
    virtual void updateMessage(const QUuid& chatId, const QUuid& messageId,
                               const std::function<void(ChatMsg&)>& change);

    // The editor's assistant state that the hooks read and change; it must outlive
    // the hooks' use by that editor.
    void attachUi(AssistantUiState* ui) { ui_ = ui; }
    // The editor's analysis flows, which must outlive the hooks' use of them (null
    // detaches them).
    void attachAnalysis(AnalysisEntry* analysis) { analysis_ = analysis; }

protected:
    AssistantUiState* ui() const { return ui_; }

private:
    AssistantUiState* ui_ = nullptr;
    AnalysisEntry* analysis_ = nullptr;
};

}  // namespace kestrova::assistant
