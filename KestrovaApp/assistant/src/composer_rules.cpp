/*
 * Works out from the draft and its attachments whether a chat can be sent and which placeholder
 * the composer shows; an attached repository affects both answers.
 */
#include "assistant/composer_rules.hpp"

#include <algorithm>

namespace kestrova::assistant {

bool hasRepository(const QList<demos::ChatAttachment>& attachments) {
    return std::any_of(attachments.begin(), attachments.end(),
                       [](const demos::ChatAttachment& a) { return a.kind == demos::ChatAttachment::Kind::repository; });
}

bool canSendChat(bool sending, const QString& input, const QList<demos::ChatAttachment>& attachments) {
    if (sending) return false;
    // Input of nothing but white space counts as empty, so it can be sent only along with a
    // repository.
    if (!input.trimmed().isEmpty()) return true;
    return hasRepository(attachments);
}

QString composerPlaceholder(const QList<demos::ChatAttachment>& attachments) {
    return hasRepository(attachments) ? QString::fromUtf16(u"Describe the demo you want\u2026")
                                      : QString::fromUtf16(u"Ask the assistant\u2026");
}

}  // namespace kestrova::assistant
