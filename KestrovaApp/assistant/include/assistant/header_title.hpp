#pragma once
// The chat panel's header title: "Chats" while the history list is open, else the
// open chat's saved title, else the title its first user message gives, else
// "New Chat".
#include "assistant/chat_msg.hpp"
#include "assistant/records/chat.hpp"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrova::assistant {

QString headerTitle(bool showChatList, const std::optional<QUuid>& currentChatId, const QList<Chat>& chats,
                    const QList<ChatMsg>& messages);

}  // namespace kestrova::assistant
