#pragma once
// What the editor asks of the assistant panel, on top of the chat loading and
// storing the session asks for. The defaults hold no chat.
#include "editor_model/session/session_hooks.hpp"

#include <optional>
#include <string>

namespace kestrova::assistant {

class AssistantHooks : public editor_model::SessionHooks {
public:
    // The engine's export of the current chat's context, to give back after a
    // sign-in; none without a current chat.
    virtual std::optional<std::string> currentChatSnapshot();
    // Run when the application becomes active again.
    virtual void refreshPendingConsents();
};

}  // namespace kestrova::assistant
