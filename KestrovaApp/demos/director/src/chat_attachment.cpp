/*
 * Writes a chat attachment as a compact JSON object with four string members and reads it back,
 * from raw bytes or from an object that is already parsed. The byte overload deals with syntax and
 * the top-level shape, then hands over to the object overload, which checks the fields. Failures
 * are returned as values whose message begins with "attachment: ", so a caller gets either a
 * filled attachment or a reason.
 */
#include "demos/director/chat_attachment.hpp"

#include "ve_core/json/string_escape.hpp"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>

#include <string>

namespace kestrova::demos {

namespace {

QString kindText(ChatAttachment::Kind kind) {
    return kind == ChatAttachment::Kind::image ? QStringLiteral("image") : QStringLiteral("repository");
}

void appendMember(std::string& out, const char* key, const QString& value) {
    // The text starts as "{", so a size above 1 means a member is already there: the first member
    // gets no comma and later ones do.
    if (out.size() > 1) out += ',';
    ve_core::json::append_quoted(out, key);
    out += ':';
    ve_core::json::append_quoted(out, value.toStdString());
}

ve_core::unexpected<ChatAttachmentError> failure(QString message) {
    return ve_core::unexpected(ChatAttachmentError{QStringLiteral("attachment: ") + message});
}

bool isHyphenatedUuid(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return form.match(text).hasMatch();
}

}  // namespace

QByteArray ChatAttachment::toJson() const {
    std::string out = "{";
    // QUuid prints lower case, so the id is raised to upper case here; the reader takes both.
    appendMember(out, "id", id.toString(QUuid::WithoutBraces).toUpper());
    appendMember(out, "kind", kindText(kind));
    appendMember(out, "path", path);
    appendMember(out, "name", name);
    out += '}';
    return QByteArray::fromStdString(out);
}

ve_core::expected<ChatAttachment, ChatAttachmentError> chatAttachmentFromJson(const QJsonObject& object) {
    // Presence and type are checked for all four keys before one is used, because toString below
    // would turn a number or null into empty text without complaint. A JSON null counts as present
    // and fails as a non-string. Other keys are ignored.
    for (const char* key : {"id", "kind", "path", "name"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined()) return failure(QStringLiteral("missing key \"%1\"").arg(QLatin1String(key)));
        if (!value.isString()) return failure(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
    }
    ChatAttachment attachment;
    const QString id = object.value(QLatin1String("id")).toString();
    // QUuid::fromString reports bad text only as a null id and also takes braces, so the form is
    // checked first.
    if (!isHyphenatedUuid(id)) return failure(QStringLiteral("\"id\" is not a UUID"));
    attachment.id = QUuid::fromString(id);
    const QString kind = object.value(QLatin1String("kind")).toString();
    if (kind == QLatin1String("repository")) {
        attachment.kind = ChatAttachment::Kind::repository;
    } else if (kind == QLatin1String("image")) {
        attachment.kind = ChatAttachment::Kind::image;
    } else {
        return failure(QStringLiteral("\"kind\" must be repository or image"));
    }
    attachment.path = object.value(QLatin1String("path")).toString();
    attachment.name = object.value(QLatin1String("name")).toString();
    return attachment;
}

ve_core::expected<ChatAttachment, ChatAttachmentError> chatAttachmentFromJson(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        return failure(QStringLiteral("not valid JSON (%1)").arg(error.errorString()));
    }
    if (!document.isObject()) return failure(QStringLiteral("not a JSON object"));
    return chatAttachmentFromJson(document.object());
}

}  // namespace kestrova::demos
