#pragma once
// A repository folder or reference image attached to a chat message, as the chat
// history file stores it: {"id":"<UUID>","kind":"repository","path":"…","name":"…"}.
// Files already written hold this form, so it does not change.
#include "ve_core/expected.hpp"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>

namespace kestrova::demos {

struct ChatAttachment {
    enum class Kind { repository, image };

    QUuid id;
    Kind kind = Kind::repository;
    QString path;  // in the file system
    QString name;  // shown on the chip

    // Keys in the order id, kind, path, name; the id upper-case without braces.
    QByteArray toJson() const;

    friend bool operator==(const ChatAttachment&, const ChatAttachment&) = default;
};

// Why a stored attachment could not be read; the message names the key.
struct ChatAttachmentError {
    QString message;
    friend bool operator==(const ChatAttachmentError&, const ChatAttachmentError&) = default;
};

// All four keys are required, each a string; the id is the 36-character hyphenated
// form in either case; other keys are ignored.
ve_core::expected<ChatAttachment, ChatAttachmentError> chatAttachmentFromJson(const QJsonObject& object);
ve_core::expected<ChatAttachment, ChatAttachmentError> chatAttachmentFromJson(const QByteArray& text);

}  // namespace kestrova::demos
