#pragma once
// What the chat panel's views read and call: the header title, whether the
// composer can send and what it asks for, the history list's groups, and the
// panel's actions (history, new chat, open or delete a saved chat, send,
// attachments, copy, links). Main thread.
#include "assistant/assistant_hooks.hpp"
#include "assistant/assistant_ui_state.hpp"
#include "editor_model/session/scheduler.hpp"

#include <QDateTime>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <memory>

namespace kestrova::assistant {

class ChatSender;

struct ChatPanelServices {
    AssistantUiState* ui = nullptr;      // required
    AssistantHooks* history = nullptr;   // required
    ChatSender* sender = nullptr;        // empty: nothing is sent
    std::shared_ptr<editor_model::Scheduler> scheduler;  // empty: the event loop's timers
    std::function<void()> openSettings;
    std::function<QDateTime()> now;      // empty: the wall clock
    // The clip analysis behind the consent and retry chips and the highlight cards
    // (its invokable methods); empty: they do nothing.
    QObject* analysis = nullptr;
};

class ChatPanelController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the editor")
    Q_PROPERTY(kestrova::assistant::AssistantUiState* state READ state CONSTANT)
    Q_PROPERTY(bool signedIn READ signedIn WRITE setSignedIn NOTIFY signedInChanged)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY headerTitleChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY composerChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY composerChanged)
    // {id, kind ("repository" or "image"), name, path} per pending attachment.
    Q_PROPERTY(QVariantList attachments READ attachments NOTIFY composerChanged)
    // {heading, chats: [{id, title}]} per group, computed when read.
    Q_PROPERTY(QVariantList historyGroups READ historyGroups NOTIFY historyChanged)
    Q_PROPERTY(QObject* analysis READ analysis CONSTANT)

public:
    // How long the copy button shows its check mark after a click.
    static constexpr int copiedMs = 1200;

    explicit ChatPanelController(ChatPanelServices services, QObject* parent = nullptr);

    AssistantUiState* state() const { return services_.ui; }
    QObject* analysis() const { return services_.analysis; }
    bool signedIn() const { return signedIn_; }
    void setSignedIn(bool on);
    QString headerTitle() const;
    bool canSend() const;
    QString placeholder() const;
    QVariantList attachments() const;
    QVariantList historyGroups() const;

    Q_INVOKABLE void toggleHistory();
    Q_INVOKABLE void closeHistory();
    Q_INVOKABLE void newChat();
    Q_INVOKABLE void openChat(const QString& id);
    Q_INVOKABLE void deleteChat(const QString& id);
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void sendChat();
    Q_INVOKABLE int addAttachments(const QList<QUrl>& urls);
    Q_INVOKABLE void removeAttachment(const QString& id);
    // Puts the Markdown source on the clipboard; `reset` is called 1.2 s later,
    // once per call.
    Q_INVOKABLE void copyText(const QString& text, QJSValue reset);
    // Opens http and https addresses in the browser; anything else opens nothing.
    Q_INVOKABLE bool openLink(const QString& url);

signals:
    void signedInChanged();
    void headerTitleChanged();
    void composerChanged();
    void historyChanged();

private:
    const Chat* chatWithId(const QString& id) const;

    ChatPanelServices services_;
    bool signedIn_ = false;
    std::map<quint64, std::unique_ptr<editor_model::ScheduledWait>> resets_;
    quint64 nextReset_ = 0;
};

}  // namespace kestrova::assistant
