#include "assistant/chat_message_list.hpp"

namespace kestrova::assistant {

int ChatMessageList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(messages_.size());
}

QVariant ChatMessageList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const ChatMsg& m = messages_[index.row()];
    switch (role) {
        case idRole: return m.id.toString(QUuid::WithoutBraces);
        case roleRole: return rawValue(m.role);
        case Qt::DisplayRole:
        case textRole: return m.text;
        case pendingRole: return m.isPending();
        default: return {};
    }
}

QHash<int, QByteArray> ChatMessageList::roleNames() const {
    return {{idRole, "messageId"}, {roleRole, "role"}, {textRole, "text"}, {pendingRole, "pending"}};
}

void ChatMessageList::append(ChatMsg message) {
    const int row = rowCount();
    beginInsertRows({}, row, row);
    messages_.push_back(std::move(message));
    endInsertRows();
    emit countChanged();
}

void ChatMessageList::setMessages(QList<ChatMsg> messages) {
    const bool countChanges = messages.size() != messages_.size();
    beginResetModel();
    messages_ = std::move(messages);
    endResetModel();
    if (countChanges) emit countChanged();
}

qsizetype ChatMessageList::indexOf(const QUuid& id) const {
    for (qsizetype i = 0; i < messages_.size(); ++i) {
        if (messages_[i].id == id) return i;
    }
    return -1;
}

void ChatMessageList::replace(qsizetype row, ChatMsg message) {
    if (row < 0 || row >= messages_.size()) return;
    messages_[row] = std::move(message);
    const QModelIndex at = index(static_cast<int>(row));
    emit dataChanged(at, at);
}

}  // namespace kestrova::assistant
