#pragma once

#include <QString>

namespace kestrova::editor_model {

// What the session asks of the assistant panel and the versions tab when a project
// opens and when its editor is left. The defaults do nothing; those panels fill them.
class SessionHooks {
public:
    virtual ~SessionHooks() = default;

    // Reads and decodes the project's chat history (ai_chats.json in the project
    // folder) into the editor's chats; false when it was missing or did not decode.
    virtual bool readChats(const QString& projectPath);
    virtual void loadAiIndexed() {}
    virtual void restoreLatestChat() {}
    virtual void refreshVcs() {}
    virtual void persistCurrentChat() {}
};

}  // namespace kestrova::editor_model
