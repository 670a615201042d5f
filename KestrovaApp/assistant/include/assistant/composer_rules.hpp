#pragma once
// When the composer can send, and what it asks for while empty. A repository
// attachment makes a demo request, which may go without words; images alone need
// words (and a repository or a web address) to go anywhere.
#include "demos/director/chat_attachment.hpp"

#include <QList>
#include <QString>

namespace kestrova::assistant {

bool hasRepository(const QList<demos::ChatAttachment>& attachments);
bool canSendChat(bool sending, const QString& input, const QList<demos::ChatAttachment>& attachments);
// "Describe the demo you want…" with a repository attached, else "Ask the assistant…".
QString composerPlaceholder(const QList<demos::ChatAttachment>& attachments);

}  // namespace kestrova::assistant
