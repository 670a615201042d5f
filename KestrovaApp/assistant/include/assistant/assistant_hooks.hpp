#pragma once
// What the editor asks of the assistant panel, on top of the chat loading and
// storing the session asks for. The defaults hold no chat.
#include "editor_model/session/session_hooks.hpp"

#include <QString>

#include <optional>
#include <string>

namespace kestrova::assistant {

class ChatMessageList;

class AssistantHooks : public editor_model::SessionHooks {
public:
    // The engine's export of the current chat's context, to give back after a
    // sign-in; none without a current chat.
    virtual std::optional<std::string> currentChatSnapshot();
    // Run when the application becomes active again.
    virtual void refreshPendingConsents();
    // A reply of the assistant's own, such as the news that a demo is on the
    // timeline. The default adds it to the attached message list, if any.
    virtual void postAssistantMessage(const QString& text);

    // The editor's message list that the default posts to; it must outlive the hooks'
    // use by that editor.
    void attachMessages(ChatMessageList* messages) { messages_ = messages; }

private:
    ChatMessageList* messages_ = nullptr;
};

}  // namespace kestrova::assistant
