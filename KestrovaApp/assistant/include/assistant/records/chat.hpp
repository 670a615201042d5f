#pragma once
// One saved conversation: its messages as shown and the engine's memory of it.
#include "assistant/chat_msg.hpp"
#include "assistant/records/record_error.hpp"
#include "ve_core/expected.hpp"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <string>

namespace kestrova::assistant {

struct Chat {
    QUuid id;
    QString title;
    QDateTime updated;  // UTC, whole seconds
    QList<ChatMsg> messages;
    // The engine's export of its conversation memory for this chat, kept verbatim;
    // empty when the engine held none.
    QString brainSnapshot;

    friend bool operator==(const Chat&, const Chat&) = default;
};

ve_core::expected<Chat, RecordError> chatFromJson(const QJsonObject& object);
ve_core::expected<void, RecordError> writeJson(std::string& out, const Chat& chat);

}  // namespace kestrova::assistant
