#pragma once
// One message of the chat panel, with its JSON form in the chat file.
#include "assistant/records/highlight_moment.hpp"
#include "assistant/records/index_consent.hpp"
#include "assistant/records/record_error.hpp"
#include "assistant/records/retry_analyze.hpp"
#include "demos/director/chat_attachment.hpp"
#include "ve_core/expected.hpp"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <string>

namespace kestrova::assistant {

enum class ChatRole { user, assistant, error };

QString rawValue(ChatRole role);
std::optional<ChatRole> chatRoleFrom(const QString& raw);

struct ChatMsg {
    QUuid id;
    ChatRole role = ChatRole::assistant;
    QString text;
    std::optional<QList<demos::ChatAttachment>> attachments;
    std::optional<IndexConsent> consent;
    // True while the message stands for an analysis still running; a stored false
    // stays false rather than absent.
    std::optional<bool> pending;
    std::optional<RetryAnalyze> retry;
    std::optional<QList<HighlightMoment>> highlights;
    std::optional<QString> highlightMediaId;  // UUID text of the highlights' media item

    bool isPending() const { return pending.value_or(false); }

    // A plain reply: a fresh id and nothing but the text.
    static ChatMsg assistantText(QString text);
    // The message rewritten in place with new text and role: its attachments,
    // consent and highlights go; its retry stays while it is still pending.
    // `pending` unset keeps the message's own.
    ChatMsg rewritten(QString newText, ChatRole newRole, std::optional<bool> newPending) const;

    friend bool operator==(const ChatMsg&, const ChatMsg&) = default;
};

ve_core::expected<ChatMsg, RecordError> chatMsgFromJson(const QJsonObject& object);
ve_core::expected<void, RecordError> writeJson(std::string& out, const ChatMsg& message);

}  // namespace kestrova::assistant
