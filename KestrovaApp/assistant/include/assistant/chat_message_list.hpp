#pragma once
// The messages of the current chat as the panel lists them, oldest first.
#include "assistant/chat_msg.hpp"

#include <QAbstractListModel>
#include <QList>
#include <QVariantMap>

namespace kestrova::assistant {

// An attachment as the views read it: {id, kind ("repository" or "image"), name, path}.
QVariantMap attachmentForViews(const demos::ChatAttachment& attachment);

class ChatMessageList : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role {
        idRole = Qt::UserRole + 1,
        roleRole,
        textRole,
        pendingRole,
        richTextRole,        // the text as escaped rich text, converted once per message
        attachmentsRole,     // list of {id, kind, name, path}
        hasRetryRole,
        consentOpenRole,     // a consent is present and not resolved
        consentAffordableRole,
        highlightsShownRole  // highlights and their media item are both present
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Shared, not copied: a saved chat keeps this list as it was at the save.
    const QList<ChatMsg>& messages() const { return messages_; }
    void append(ChatMsg message);
    void setMessages(QList<ChatMsg> messages);
    // The row of the message with this id, or -1.
    qsizetype indexOf(const QUuid& id) const;
    void replace(qsizetype row, ChatMsg message);

signals:
    void countChanged();

private:
    QList<ChatMsg> messages_;
    // Rich text by row, made the first time a row is drawn; null until then.
    mutable QList<QString> richText_;
};

}  // namespace kestrova::assistant
