#include "assistant/chat_message_list.hpp"

namespace kestrova::assistant {

int ChatMessageList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(messages_.size());
}

QVariant ChatMessageList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const ChatMsg& m = messages_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case idRole: return m.id.toString(QUuid::WithoutBraces);
        case roleRole: return rawValue(m.role);
        case Qt::DisplayRole:
        case textRole: return m.text;
        case pendingRole: return m.pending;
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

}  // namespace kestrova::assistant
