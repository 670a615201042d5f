/*
 * Turns chat messages into stored JSON and back, and builds new or rewritten ones in memory.
 * Reading is all or nothing: the first field that fails ends it with an error, and no partial
 * message is returned. Optional parts stay optional both ways, since the reader leaves a missing
 * key unset and the writer leaves an unset part out. Role names go through one spelling table,
 * rawValue, in both directions.
 */
#include "assistant/chat_msg.hpp"

#include "records/record_fields.hpp"

namespace kestrova::assistant {

using namespace records;

QString rawValue(ChatRole role) {
    switch (role) {
        case ChatRole::user: return QStringLiteral("user");
        case ChatRole::assistant: return QStringLiteral("assistant");
        case ChatRole::error: return QStringLiteral("error");
    }
    // Reached only by a value outside the enum, since each listed role returns above.
    return {};
}

std::optional<ChatRole> chatRoleFrom(const QString& raw) {
    // Comparing with rawValue() keeps reading and writing in agreement. A new role has to join
    // this list too, or its stored messages are refused. The match is exact, so "User" gives no
    // role.
    for (ChatRole role : {ChatRole::user, ChatRole::assistant, ChatRole::error}) {
        if (raw == rawValue(role)) return role;
    }
    return std::nullopt;
}

// The id is kept, so the message can still be found after its text changes. Attachments, consent
// and highlights are not carried over, because the copy starts empty and takes just the fields set
// here.
ChatMsg ChatMsg::rewritten(QString newText, ChatRole newRole, std::optional<bool> newPending) const {
    ChatMsg next;
    next.id = id;
    next.role = newRole;
    next.text = std::move(newText);
    // No new flag means the old one stays; an explicit false replaces it.
    next.pending = newPending ? newPending : pending;
    // The retry data survives only while the result is still pending. Passing false drops it;
    // passing nothing for a pending message keeps it.
    if (newPending.value_or(isPending())) next.retry = retry;
    return next;
}

ChatMsg ChatMsg::assistantText(QString text) {
    ChatMsg msg;
    msg.id = QUuid::createUuid();
    msg.role = ChatRole::assistant;
    msg.text = std::move(text);
    return msg;
}

namespace {

Read<demos::ChatAttachment> attachmentFrom(const QJsonObject& object) {
    auto attachment = demos::chatAttachmentFromJson(object);
    // The attachment parser has its own error type, so its message is moved into a record error
    // that names no field itself.
    if (!attachment) return refuse({}, attachment.error().message);
    return *attachment;
}

}  // namespace

ve_core::expected<ChatMsg, RecordError> chatMsgFromJson(const QJsonObject& object) {
    const Fields f(object);
    ChatMsg msg;
    auto id = f.uuid("id");
    if (!id) return ve_core::unexpected(id.error());
    auto roleText = f.string("role");
    if (!roleText) return ve_core::unexpected(roleText.error());
    auto role = chatRoleFrom(*roleText);
    // An unknown role refuses the whole message instead of falling back to a default one.
    if (!role) return refuse(QStringLiteral("role"), QStringLiteral("unknown role \"%1\"").arg(*roleText));
    auto text = f.string("text");
    if (!text) return ve_core::unexpected(text.error());
    msg.id = *id;
    msg.role = *role;
    msg.text = *text;

    auto attachments = f.optionalArray("attachments");
    if (!attachments) return ve_core::unexpected(attachments.error());
    // Two layers are unwrapped: the outer one says whether the read succeeded, the inner one
    // whether the key was present. A missing key is no error and leaves the member unset.
    if (*attachments) {
        auto list = listOf<demos::ChatAttachment>(**attachments, "attachments", attachmentFrom);
        if (!list) return ve_core::unexpected(list.error());
        msg.attachments = std::move(*list);
    }
    auto consent = f.optionalObject("consent");
    if (!consent) return ve_core::unexpected(consent.error());
    if (*consent) {
        auto c = indexConsentFromJson(**consent);
        // The outer key is added to the nested error, so it tells which part of the message was
        // bad.
        if (!c) return ve_core::unexpected(c.error().within(QStringLiteral("consent")));
        msg.consent = std::move(*c);
    }
    auto pending = f.optionalBoolean("pending");
    if (!pending) return ve_core::unexpected(pending.error());
    msg.pending = *pending;
    auto retry = f.optionalObject("retry");
    if (!retry) return ve_core::unexpected(retry.error());
    if (*retry) {
        auto r = retryAnalyzeFromJson(**retry);
        if (!r) return ve_core::unexpected(r.error().within(QStringLiteral("retry")));
        msg.retry = std::move(*r);
    }
    auto highlights = f.optionalArray("highlights");
    if (!highlights) return ve_core::unexpected(highlights.error());
    if (*highlights) {
        auto list = listOf<HighlightMoment>(**highlights, "highlights", highlightMomentFromJson);
        if (!list) return ve_core::unexpected(list.error());
        msg.highlights = std::move(*list);
    }
    auto media = f.optionalString("highlightMediaId");
    if (!media) return ve_core::unexpected(media.error());
    msg.highlightMediaId = *media;
    return msg;
}

// The object is closed only at the end, so after an error out must not be taken as a complete
// record.
ve_core::expected<void, RecordError> writeJson(std::string& out, const ChatMsg& message) {
    Members m(out);
    m.string("id", uuidText(message.id));
    m.string("role", rawValue(message.role));
    m.string("text", message.text);
    if (message.attachments) {
        // The attachment's own stored form, unchanged.
        auto written = writeList(m.open("attachments"), "attachments", *message.attachments,
                                 [](std::string& o, const demos::ChatAttachment& a) -> ve_core::expected<void, RecordError> {
                                     const QByteArray json = a.toJson();
                                     // The attachment is already a JSON value, so its bytes are
                                     // appended as they are, by length and without quoting.
                                     o.append(json.constData(), static_cast<std::size_t>(json.size()));
                                     return {};
                                 });
        if (!written) return written;
    }
    if (message.consent) {
        if (auto done = writeJson(m.open("consent"), *message.consent); !done) {
            return ve_core::unexpected(done.error().within(QStringLiteral("consent")));
        }
    }
    // An explicit false is written as well; only an unset flag is omitted, so the two stay
    // distinct when read back.
    if (message.pending) m.boolean("pending", *message.pending);
    if (message.retry) writeJson(m.open("retry"), *message.retry);
    if (message.highlights) {
        auto written = writeList(m.open("highlights"), "highlights", *message.highlights,
                                 [](std::string& o, const HighlightMoment& h) { return writeJson(o, h); });
        if (!written) return written;
    }
    if (message.highlightMediaId) m.string("highlightMediaId", *message.highlightMediaId);
    m.close();
    return {};
}

}  // namespace kestrova::assistant
