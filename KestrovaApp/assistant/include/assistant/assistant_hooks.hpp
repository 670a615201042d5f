#pragma once
// What the editor asks of the assistant panel, on top of the chat loading and
// storing the session asks for. The defaults hold no chat.
#include "editor_model/session/session_hooks.hpp"

#include <QString>

#include <optional>
#include <string>

namespace kestrova::assistant {

class AssistantUiState;

class AssistantHooks : public editor_model::SessionHooks {
public:
    // The engine's export of the current chat's context, to give back after a
    // sign-in; none without a current chat.
    virtual std::optional<std::string> currentChatSnapshot();
    // Run when the application becomes active again.
    virtual void refreshPendingConsents();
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

    // The editor's assistant state that the hooks read and change; it must outlive
    // the hooks' use by that editor.
    void attachUi(AssistantUiState* ui) { ui_ = ui; }

protected:
    AssistantUiState* ui() const { return ui_; }

private:
    AssistantUiState* ui_ = nullptr;
};

}  // namespace kestrova::assistant
