#include "assistant/chat_msg.hpp"

namespace kestrova::assistant {

QString rawValue(ChatRole role) {
    switch (role) {
        case ChatRole::user: return QStringLiteral("user");
        case ChatRole::assistant: return QStringLiteral("assistant");
        case ChatRole::error: return QStringLiteral("error");
    }
    return {};
}

ChatMsg ChatMsg::assistantText(QString text) {
    ChatMsg msg;
    msg.id = QUuid::createUuid();
    msg.role = ChatRole::assistant;
    msg.text = std::move(text);
    return msg;
}

}  // namespace kestrova::assistant
