/*
 * Converts a chat record to and from JSON. Both directions use the same five member names, so a
 * change to one must be made in the other. Reading stops at the first field that fails and returns
 * its error; writing can fail in the messages list.
 */
#include "assistant/records/chat.hpp"

#include "records/record_fields.hpp"

namespace kestrova::assistant {

using namespace records;

ve_core::expected<Chat, RecordError> chatFromJson(const QJsonObject& object) {
    const Fields f(object);
    Chat chat;
    auto id = f.uuid("id");
    if (!id) return ve_core::unexpected(id.error());
    auto title = f.string("title");
    if (!title) return ve_core::unexpected(title.error());
    auto updated = f.date("updated");
    if (!updated) return ve_core::unexpected(updated.error());
    auto messages = f.array("messages");
    if (!messages) return ve_core::unexpected(messages.error());
    auto list = listOf<ChatMsg>(*messages, "messages", chatMsgFromJson);
    if (!list) return ve_core::unexpected(list.error());
    auto snapshot = f.string("brainSnapshot");
    if (!snapshot) return ve_core::unexpected(snapshot.error());
    // The chat is filled in only after each field has been read, so no error path returns a partly
    // filled record.
    chat.id = *id;
    chat.title = *title;
    chat.updated = *updated;
    chat.messages = std::move(*list);
    chat.brainSnapshot = *snapshot;
    return chat;
}

ve_core::expected<void, RecordError> writeJson(std::string& out, const Chat& chat) {
    Members m(out);
    m.string("id", uuidText(chat.id));
    m.string("title", chat.title);
    m.string("updated", dateText(chat.updated));
    auto written = writeList(m.open("messages"), "messages", chat.messages,
                             [](std::string& o, const ChatMsg& msg) { return writeJson(o, msg); });
    // Returns before the snapshot is written and the object closed, so after an error `out` must
    // not be used as a finished record.
    if (!written) return written;
    m.string("brainSnapshot", chat.brainSnapshot);
    m.close();
    return {};
}

}  // namespace kestrova::assistant
