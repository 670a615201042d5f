#pragma once
// The chat history list's content: the saved chats other than the open one,
// narrowed by the search text, newest first, under headings by age.
#include "assistant/records/chat.hpp"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrova::assistant {

struct HistoryGroup {
    QString heading;
    QList<Chat> chats;  // never empty, newest first
};

// "Just now" under a minute (and for a time in the future), then whole minutes,
// hours, "Yesterday" from 24 to 48 hours, then whole days; the words stay plural.
QString historyHeading(double ageSeconds);

// The search is `search` trimmed of spaces and tabs, matched by its search key (full
// lower-casing) as a substring of each title's (an empty title never matches). Chats of
// equal time keep their order in `chats`. Each heading occurs once.
QList<HistoryGroup> historyGroups(const QList<Chat>& chats, const std::optional<QUuid>& currentChatId,
                                  const QString& search, const QDateTime& now);

// A history row's title: whole up to 38 user-perceived characters, otherwise
// its first 35 and "…"; "Untitled chat" for an empty title.
QString historyRowTitle(const QString& title);

}  // namespace kestrova::assistant
