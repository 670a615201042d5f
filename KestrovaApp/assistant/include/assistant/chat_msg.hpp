#pragma once
// One message of the chat panel.
#include <QString>
#include <QUuid>
#include <QVariantList>

#include <optional>

namespace kestrova::assistant {

enum class ChatRole { user, assistant, error };

QString rawValue(ChatRole role);

struct ChatMsg {
    QUuid id;
    ChatRole role = ChatRole::assistant;
    QString text;
    // The panel's own parts of a message; absent for a plain message.
    std::optional<QVariantList> attachments;
    std::optional<QVariant> consent;
    bool pending = false;
    std::optional<QVariant> retry;
    std::optional<QVariantList> highlights;
    std::optional<QUuid> highlightMediaId;

    // A plain reply: a fresh id and nothing but the text.
    static ChatMsg assistantText(QString text);
};

}  // namespace kestrova::assistant
