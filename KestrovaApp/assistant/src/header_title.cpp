/*
 * Picks the header text by falling through: the list's own heading, the current chat's stored
 * title, a title made from the first user message, then "New Chat". An unknown id or an empty
 * stored title moves on to the messages.
 */
#include "assistant/header_title.hpp"

#include "assistant/chat_title.hpp"

namespace kestrova::assistant {

QString headerTitle(bool showChatList, const std::optional<QUuid>& currentChatId, const QList<Chat>& chats,
                    const QList<ChatMsg>& messages) {
    if (showChatList) return QStringLiteral("Chats");
    if (currentChatId) {
        for (const Chat& chat : chats) {
            if (chat.id == *currentChatId && !chat.title.isEmpty()) return chat.title;
        }
    }
    for (const ChatMsg& m : messages) {
        if (m.role == ChatRole::user) return chatTitle(m.text);
    }
    return QStringLiteral("New Chat");
}

}  // namespace kestrova::assistant
