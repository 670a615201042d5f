#pragma once
// Sending what is in the chat composer, by one of three roads: a repository
// attachment makes a product-demo request for the demo director; a web address
// scans the site into the media pool; anything else is an assistant turn, whose
// reply is shown and whose intents are carried out on the editor: reload of the
// timeline, steps of its undo stack, playback, and the flows the reply asks for.
//
// The turn never loses work to a stale save: the editor's model is saved before
// the engine runs the turn, and the session's debounced saves are held until the
// reply is applied. A reply that changed the timeline reloads it (after an undo
// step holding whatever was edited meanwhile) and its undo and redo counts are
// not applied on top, since they would take back the reload the engine keeps.
//
// Lives on the main thread; the engine calls run on the conversation worker.
#include "assistant/assistant_hooks.hpp"
#include "assistant/assistant_ui_state.hpp"
#include "assistant/engine_conversation.hpp"
#include "editor_model/session/editor_session.hpp"
#include "editor_model/timeline_clip.hpp"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace kestrova::demos {
class SiteReader;
}

namespace kestrova::assistant {

// What the editor lends the sender; whatever is left empty is skipped.
struct ChatSenderServices {
    editor_model::EditorSession* session = nullptr;  // required
    AssistantUiState* ui = nullptr;                  // required
    AssistantHooks* history = nullptr;               // required
    EngineConversation* engine = nullptr;            // empty: the process's own
    demos::SiteReader* siteReader = nullptr;         // empty: every scan fails
    // Warms the site reader up while the composer holds a web address.
    std::function<void()> prepareScan;
    std::function<void()> showDemoDirector;
    // The demo director's begin, with the director's own provider.
    std::function<void(const QUrl& repo, const QList<QUrl>& references, const QString& request)> beginDemo;
    // The media pool's import, as when the user imports files.
    std::function<void(const QList<QUrl>& files)> importFiles;
};

// The flows a reply can start. An empty one is not available: the reply is then
// shown as text, as if it had not asked.
struct ReplyFlows {
    std::function<void(const QString& question)> answerVideoQuestion;
    std::function<std::optional<editor_model::TimelineClip>()> targetVideoClip;
    std::function<void(const editor_model::TimelineClip& clip)> runHighlightExtraction;
    // `announce` may be called with each outcome text, on the main thread.
    std::function<void(std::function<void(const QString&)> announce)> generateSubtitles;
};

class ChatSender : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the editor")

public:
    static constexpr const char* repositoryRequest = "Create a concise product demo from this repository.";

    explicit ChatSender(ChatSenderServices services, QObject* parent = nullptr);
    ~ChatSender() override;

    void setFlows(ReplyFlows flows) { flows_ = std::move(flows); }

    // The composer's send button and Return key; its own checks decide whether
    // anything happens.
    Q_INVOKABLE void sendChat();

    // Rewrites message `id` with this role and text, keeping its pending state
    // unless one is given and its retry record only while pending, then saves its
    // chat: the open one when it holds the message, otherwise the saved chat that
    // does. An id no chat holds is dropped.
    void updateChatMsg(const QUuid& id, const QString& text, ChatRole role, std::optional<bool> pending = {});

    // Attachments the user adds: folders become repositories, PNG, JPEG, WebP and
    // GIF files images; anything else (or a path that is not there) is skipped.
    // Returns how many were added.
    Q_INVOKABLE int addAttachments(const QList<QUrl>& urls);
    // Takes out every attachment with this id, keeping the others' order.
    Q_INVOKABLE void removeAttachment(const QString& id);

private:
    void sendToRepository(const QString& text);
    void scanSite(const QString& text, const QUrl& address);
    void runTurn(const QString& text);
    void startTurn(const QString& text, double playhead, bool playing);
    void applyOutcome(const ve_core::expected<ve_ffi::FfiBrainReply, ve_ffi::CallError>& outcome);
    void showReply(const ve_ffi::FfiBrainReply& reply);
    void finishTurn(const ve_ffi::FfiBrainReply* reply);
    void append(ChatRole role, const QString& text);
    void composerChanged();

    ChatSenderServices services_;
    ReplyFlows flows_;
    EngineConversation* engine_;
    bool composerHadAddress_ = false;
};

}  // namespace kestrova::assistant
