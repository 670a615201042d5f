#pragma once
// The messages of the current chat as the panel lists them, oldest first.
#include "assistant/chat_msg.hpp"

#include <QAbstractListModel>

#include <vector>

namespace kestrova::assistant {

class ChatMessageList : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role { idRole = Qt::UserRole + 1, roleRole, textRole, pendingRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<ChatMsg>& messages() const { return messages_; }
    void append(ChatMsg message);

signals:
    void countChanged();

private:
    std::vector<ChatMsg> messages_;
};

}  // namespace kestrova::assistant
