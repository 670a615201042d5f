#pragma once
// The assistant panel's state in an editor: the project's chats, the conversation
// on screen, the composer's attachments, the history list and the analysed
// windows. The editor owns it; the chat history changes it, on the main thread.
#include "assistant/chat_message_list.hpp"
#include "assistant/records/analyzed_segment.hpp"
#include "assistant/records/chat.hpp"
#include "demos/director/chat_attachment.hpp"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kestrova::assistant {

class AssistantUiState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of an editor")
    // The current chat's messages, oldest first.
    Q_PROPERTY(kestrova::assistant::ChatMessageList* messages READ messages CONSTANT)
    Q_PROPERTY(int chatCount READ chatCount NOTIFY chatsChanged)
    // Empty while the conversation on screen is not saved yet.
    Q_PROPERTY(QString currentChatId READ currentChatIdText NOTIFY currentChatIdChanged)
    Q_PROPERTY(int attachmentCount READ attachmentCount NOTIFY chatAttachmentsChanged)
    Q_PROPERTY(bool showChatList READ showChatList WRITE setShowChatList NOTIFY showChatListChanged)
    Q_PROPERTY(QString chatSearch READ chatSearch WRITE setChatSearch NOTIFY chatSearchChanged)
    // The composer's text, bound both ways to its field.
    Q_PROPERTY(QString chatInput READ chatInput WRITE setChatInput NOTIFY chatInputChanged)
    // A message went to the assistant and its reply is not applied yet.
    Q_PROPERTY(bool chatSending READ chatSending NOTIFY chatSendingChanged)

public:
    explicit AssistantUiState(QObject* parent = nullptr)
        : QObject(parent), messages_(new ChatMessageList(this)) {}

    ChatMessageList* messages() const { return messages_; }

    const QList<Chat>& chats() const { return chats_; }
    int chatCount() const { return static_cast<int>(chats_.size()); }
    void setChats(QList<Chat> chats) {
        chats_ = std::move(chats);
        emit chatsChanged();
    }

    const std::optional<QUuid>& currentChatId() const { return currentChatId_; }
    QString currentChatIdText() const {
        return currentChatId_ ? currentChatId_->toString(QUuid::WithoutBraces).toUpper() : QString();
    }
    void setCurrentChatId(std::optional<QUuid> id) {
        if (id == currentChatId_) return;
        currentChatId_ = id;
        emit currentChatIdChanged();
    }

    const QList<demos::ChatAttachment>& chatAttachments() const { return chatAttachments_; }
    int attachmentCount() const { return static_cast<int>(chatAttachments_.size()); }
    void setChatAttachments(QList<demos::ChatAttachment> attachments) {
        chatAttachments_ = std::move(attachments);
        emit chatAttachmentsChanged();
    }

    bool showChatList() const { return showChatList_; }
    void setShowChatList(bool show) {
        if (show == showChatList_) return;
        showChatList_ = show;
        emit showChatListChanged();
    }
    const QString& chatSearch() const { return chatSearch_; }
    void setChatSearch(const QString& text) {
        if (text == chatSearch_) return;
        chatSearch_ = text;
        emit chatSearchChanged();
    }

    const QString& chatInput() const { return chatInput_; }
    void setChatInput(const QString& text) {
        if (text == chatInput_) return;
        chatInput_ = text;
        emit chatInputChanged();
    }
    bool chatSending() const { return chatSending_; }
    void setChatSending(bool sending) {
        if (sending == chatSending_) return;
        chatSending_ = sending;
        emit chatSendingChanged();
    }

    const AiIndexed& aiIndexed() const { return aiIndexed_; }
    void setAiIndexed(AiIndexed indexed) { aiIndexed_ = std::move(indexed); }

signals:
    void chatsChanged();
    void currentChatIdChanged();
    void chatAttachmentsChanged();
    void showChatListChanged();
    void chatSearchChanged();
    void chatInputChanged();
    void chatSendingChanged();

private:
    ChatMessageList* messages_;
    QList<Chat> chats_;
    std::optional<QUuid> currentChatId_;
    QList<demos::ChatAttachment> chatAttachments_;
    bool showChatList_ = false;
    QString chatSearch_;
    QString chatInput_;
    bool chatSending_ = false;
    AiIndexed aiIndexed_;
};

}  // namespace kestrova::assistant
