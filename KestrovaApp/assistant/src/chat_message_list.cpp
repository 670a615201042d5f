/*
 * Serves one conversation to item views as a flat list model. A second list, richText_, runs
 * parallel to messages_ and caches each row's converted markup, so the methods that change
 * messages_ change richText_ in step and a row number is valid in both. The cache fills when a
 * view first asks for rich text, and a row's slot is emptied when its text changes.
 */
#include "assistant/chat_message_list.hpp"

#include "assistant/inline_markdown.hpp"

#include <QVariantList>
#include <QVariantMap>

namespace kestrova::assistant {

QVariantMap attachmentForViews(const demos::ChatAttachment& a) {
    return {{QStringLiteral("id"), a.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("kind"), a.kind == demos::ChatAttachment::Kind::repository ? QStringLiteral("repository")
                                                                                    : QStringLiteral("image")},
            {QStringLiteral("name"), a.name},
            {QStringLiteral("path"), a.path}};
}

int ChatMessageList::rowCount(const QModelIndex& parent) const {
    // A flat list has no child rows, so a valid parent must report zero.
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
        case richTextRole: {
            // This const method fills the cache through richText_. A null string means "not
            // converted yet", while a converted result that is empty but not null is kept.
            QString& cached = richText_[index.row()];
            if (cached.isNull()) cached = InlineMarkdown::toRichText(m.text);
            return cached;
        }
        case attachmentsRole: {
            QVariantList out;
            // A message without attachments gives an empty list, not an invalid value.
            for (const auto& a : m.attachments.value_or(QList<demos::ChatAttachment>{})) {
                out.push_back(attachmentForViews(a));
            }
            return out;
        }
        case hasRetryRole: return m.retry.has_value();
        case consentOpenRole: return m.consent.has_value() && !m.consent->resolved;
        case consentAffordableRole: return m.consent.has_value() && m.consent->affordable;
        case highlightsShownRole: return m.highlights.has_value() && m.highlightMediaId.has_value();
        default: return {};
    }
}

QHash<int, QByteArray> ChatMessageList::roleNames() const {
    return {{idRole, "messageId"},           {roleRole, "role"},
            {textRole, "text"},                {pendingRole, "pending"},
            {richTextRole, "richText"},        {attachmentsRole, "attachments"},
            {hasRetryRole, "hasRetry"},        {consentOpenRole, "consentOpen"},
            {consentAffordableRole, "consentAffordable"}, {highlightsShownRole, "highlightsShown"}};
}

void ChatMessageList::append(ChatMsg message) {
    const int row = rowCount();
    // The new row is announced before either list grows: with 3 messages, first and last are both
    // 3.
    beginInsertRows({}, row, row);
    messages_.push_back(std::move(message));
    richText_.push_back(QString());
    endInsertRows();
    emit countChanged();
}

void ChatMessageList::setMessages(QList<ChatMsg> messages) {
    // Compared before the move below, which would make both sizes meaningless. A reset with an
    // equal count does not emit countChanged.
    const bool countChanges = messages.size() != messages_.size();
    beginResetModel();
    messages_ = std::move(messages);
    // Default strings are null, so each row is converted again on demand.
    richText_ = QList<QString>(messages_.size());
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
    // The -1 that indexOf() gives for an unknown id is ignored here.
    if (row < 0 || row >= messages_.size()) return;
    // Must run before the message is moved in, while the old text can still be compared. A change
    // of the pending flag alone keeps the cached markup.
    if (messages_[row].text != message.text) richText_[row] = QString();
    messages_[row] = std::move(message);
    const QModelIndex at = index(static_cast<int>(row));
    emit dataChanged(at, at);
}

}  // namespace kestrova::assistant
