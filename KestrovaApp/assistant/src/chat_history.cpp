/*
 * Keeps the project's chats, the conversation on screen and the engine's memory in step. The shown
 * messages are copied into the chat list, the engine is asked for its snapshot, and its answer
 * triggers a write, which runs on the file queue and is spaced out in time. A conversation not yet
 * saved already has a reserved id, under which it is later filed. Leaving a conversation must save
 * it before the memory is reset or replaced.
 */
#include "assistant/chat_history.hpp"

#include "assistant/assistant_ui_state.hpp"
#include "assistant/chat_files.hpp"
#include "assistant/chat_title.hpp"
#include "ve_core/log.hpp"

#include <QDateTime>
#include <QTimeZone>

namespace kestrova::assistant {
namespace {

spdlog::logger& historyLog() { return ve_core::log::logger("kestrova::assistant::history"); }

// Drops the milliseconds: 12,345 ms becomes 12,000 ms.
QDateTime nowToTheSecond() {
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    return QDateTime::fromMSecsSinceEpoch(ms - ms % 1000, Qt::UTC);
}

qsizetype indexOfChat(const QList<Chat>& chats, const QUuid& id) {
    for (qsizetype i = 0; i < chats.size(); ++i) {
        if (chats[i].id == id) return i;
    }
    return -1;
}

// Applies `change` to message `id` of `messages`, appending it when absent.
ChatMsg changed(const QList<ChatMsg>& messages, const QUuid& id, const std::function<void(ChatMsg&)>& change,
                qsizetype& row) {
    row = -1;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages[i].id == id) row = i;
    }
    ChatMsg msg;
    if (row >= 0) msg = messages[row];
    // Set before `change` too, so that it can read the id of a message that is new. When the id is
    // absent, row stays -1 and the caller appends.
    msg.id = id;
    change(msg);
    msg.id = id;  // the address of a message never changes
    return msg;
}

}  // namespace

// Services left out fall back to a real timer and to the shared file queue and engine
// conversation.
ChatHistory::ChatHistory(Services services)
    : scheduler_(services.scheduler ? std::move(services.scheduler)
                                    : std::make_shared<editor_model::TimerScheduler>()),
      files_(services.files ? services.files : &editor_model::SaveQueue::shared()),
      engine_(services.engine ? services.engine : &EngineConversation::shared()) {}

ChatHistory::ChatHistory() : ChatHistory(Services{}) {}

ChatHistory::~ChatHistory() = default;

// ---- opening ----

bool ChatHistory::readChats(const QString& projectPath) {
    // Kept even if reading fails, because later saves and loadAiIndexed() use it.
    projectPath_ = projectPath;
    auto read = assistant::readChats(projectPath);
    // The flag is shared with the queued writes. The first one moves the unreadable file aside
    // before writing.
    if (read.state == FileState::unusable) setAsideChats_->store(true);
    if (read.state != FileState::loaded || ui() == nullptr) return false;
    ui()->setChats(std::move(read.value));
    return true;
}

void ChatHistory::loadAiIndexed() {
    if (projectPath_.isEmpty()) return;
    auto read = assistant::loadAiIndexed(projectPath_);
    if (read.state == FileState::unusable) setAsideIndex_->store(true);
    if (read.state == FileState::loaded && ui() != nullptr) ui()->setAiIndexed(std::move(read.value));
}

void ChatHistory::restoreLatestChat() {
    if (ui() == nullptr) return;
    const QList<Chat>& chats = ui()->chats();
    if (chats.isEmpty()) {
        // The memory of whatever was shown before is not this project's.
        resetMemoryForNewConversation();
        return;
    }
    qsizetype latest = 0;
    for (qsizetype i = 1; i < chats.size(); ++i) {
        // With equal times the chat earlier in the list wins.
        if (chats[i].updated > chats[latest].updated) latest = i;
    }
    const Chat chosen = chats[latest];
    ui()->setCurrentChatId(chosen.id);
    showConversation(chosen.messages);
    // Signed out, the engine refuses an import; the chat then keeps its saved
    // snapshot until a sign-in brings it back.
    if (signedIn_) importFor(chosen);
    flagInterruptedAnalyses();
}

// ---- saving ----

void ChatHistory::persistCurrentChat() {
    // Files the shown messages under the current chat, or as a new chat if there is none in the
    // list. An empty conversation is not saved, so opening a new chat and leaving it adds nothing.
    // The title comes from the first user message.
    if (ui() == nullptr) return;
    const QList<ChatMsg>& messages = ui()->messages()->messages();
    if (messages.isEmpty()) return;
    QString title = chatTitle(QStringLiteral("New chat"));
    for (const auto& m : messages) {
        if (m.role == ChatRole::user) {
            title = chatTitle(m.text);
            break;
        }
    }
    QList<Chat> chats = ui()->chats();
    const auto& current = ui()->currentChatId();
    qsizetype at = current ? indexOfChat(chats, *current) : -1;
    std::uint64_t claim = 0;
    if (at < 0) {
        Chat chat;
        chat.id = reservedId_;
        chats.push_back(std::move(chat));
        at = chats.size() - 1;
        // The token from the last engine reset goes along with the first export of a new chat;
        // chats already in the list pass 0.
        claim = freshToken_;
        ui()->setCurrentChatId(reservedId_);
    }
    Chat& chat = chats[at];
    chat.messages = messages;
    chat.updated = nowToTheSecond();
    chat.title = title;
    const QUuid id = chat.id;
    ui()->setChats(std::move(chats));

    std::weak_ptr<int> alive = life_;
    engine_->exportFor(id, claim, [this, alive, id](std::optional<std::string> snapshot) {
        // The answer comes later, when this object may be gone, so a weak pointer to life_ is
        // checked before any member is used.
        if (!alive.lock() || ui() == nullptr) return;
        if (snapshot) {
            // The list is fetched again because it may have changed since the request. A chat
            // deleted meanwhile is not found and so not brought back.
            QList<Chat> chats = ui()->chats();
            const qsizetype at = indexOfChat(chats, id);
            if (at >= 0) {
                chats[at].brainSnapshot = QString::fromStdString(*snapshot);
                ui()->setChats(std::move(chats));
            }
        }
        // Also reached without a snapshot: the messages are still written, and the chat keeps the
        // snapshot it had.
        requestWrite();
    });
}

// The first request writes at once, and those that come during the spacing are merged into one
// write at its end. Three requests in quick succession give two writes, the second with the latest
// list.
void ChatHistory::requestWrite() {
    writeWanted_ = true;
    if (spacing_) return;  // the end of the spacing writes it
    writeNow();
}

void ChatHistory::writeNow() {
    writeWanted_ = false;
    if (projectPath_.isEmpty() || ui() == nullptr) return;
    ++chatFileWrites_;
    // The job takes its own copy of the list and shares the flag, so it needs nothing from this
    // object when it runs.
    files_->submit([path = projectPath_, chats = ui()->chats(), setAside = setAsideChats_] {
        const bool first = setAside->exchange(false);
        auto written = writeChats(path, chats, first);
        if (!written) {
            if (first) setAside->store(true);  // still there: never written over
            historyLog().warn("{}", written.error().message.toStdString());
        }
    });
    spacing_ = scheduler_->after(writeSpacing, [this] {
        spacing_.reset();
        if (writeWanted_) writeNow();
    });
}

void ChatHistory::finishLeaving() {
    // Drained first, because an export's answer calls requestWrite(), which during the spacing
    // just sets writeWanted_. The last write is then queued without waiting for the timer.
    engine_->drain();
    if (writeWanted_) {
        spacing_.reset();
        writeNow();
    }
}

void ChatHistory::saveAiIndexed() {
    if (projectPath_.isEmpty() || ui() == nullptr) return;
    files_->submit([path = projectPath_, indexed = ui()->aiIndexed(), setAside = setAsideIndex_] {
        const bool first = setAside->exchange(false);
        auto written = assistant::saveAiIndexed(path, indexed, first);
        if (!written) {
            if (first) setAside->store(true);
            historyLog().warn("{}", written.error().message.toStdString());
        }
    });
}

// ---- the engine's memory ----

void ChatHistory::resetMemoryForNewConversation() {
    reservedId_ = QUuid::createUuid();
    freshToken_ = engine_->reset();
}

void ChatHistory::importFor(const Chat& chat) {
    // The memory now belongs to a saved chat, so the token of the last reset no longer applies.
    freshToken_ = 0;
    engine_->import(chat.id, chat.brainSnapshot.toStdString());
}

std::optional<std::string> ChatHistory::currentChatSnapshot() {
    if (ui() == nullptr || !ui()->currentChatId()) return std::nullopt;
    const qsizetype at = indexOfChat(ui()->chats(), *ui()->currentChatId());
    if (at < 0) return std::nullopt;
    return ui()->chats()[at].brainSnapshot.toStdString();
}

void ChatHistory::setSignedIn(bool signedIn) { signedIn_ = signedIn; }

void ChatHistory::signedInAgain() {
    signedIn_ = true;
    if (ui() == nullptr || !ui()->currentChatId()) return;
    const qsizetype at = indexOfChat(ui()->chats(), *ui()->currentChatId());
    if (at >= 0) importFor(ui()->chats()[at]);
}

// ---- moving between chats ----

void ChatHistory::showConversation(const QList<ChatMsg>& messages) { ui()->messages()->setMessages(messages); }

void ChatHistory::startNewChat() {
    if (ui() == nullptr) return;
    // Must come before the reset. Afterwards an unsaved conversation would be filed under the next
    // conversation's id and token.
    persistCurrentChat();
    resetMemoryForNewConversation();
    showConversation({});
    ui()->setChatAttachments({});
    ui()->setCurrentChatId(std::nullopt);
    closeHistory();
}

void ChatHistory::switchTo(const Chat& chosen) {
    if (ui() == nullptr) return;
    persistCurrentChat();
    // The list's copy may predate that save when the chosen chat is the current one.
    const qsizetype at = indexOfChat(ui()->chats(), chosen.id);
    const Chat chat = at >= 0 ? ui()->chats()[at] : chosen;
    ui()->setCurrentChatId(chat.id);
    showConversation(chat.messages);
    importFor(chat);
    flagInterruptedAnalyses();
    closeHistory();
}

void ChatHistory::deleteChat(const Chat& chat) {
    if (ui() == nullptr) return;
    QList<Chat> chats = ui()->chats();
    chats.removeIf([&](const Chat& c) { return c.id == chat.id; });
    ui()->setChats(std::move(chats));
    requestWrite();
    // The conversation is cleared without persistCurrentChat(), which would add the deleted
    // messages back as a chat.
    if (ui()->currentChatId() == chat.id) {
        resetMemoryForNewConversation();
        showConversation({});
        ui()->setCurrentChatId(std::nullopt);
    }
}

void ChatHistory::closeHistory() {
    if (ui() == nullptr) return;
    ui()->setShowChatList(false);
    ui()->setChatSearch({});
}

// Turns messages still pending in a reopened chat into errors that keep their retry data. The id
// stays the same, so an update that arrives later still finds the row.
void ChatHistory::flagInterruptedAnalyses() {
    if (ui() == nullptr) return;
    QList<ChatMsg> messages = ui()->messages()->messages();
    bool replaced = false;
    for (auto& m : messages) {
        if (!m.isPending()) continue;
        ChatMsg error;
        error.id = m.id;
        error.role = ChatRole::error;
        error.text = QStringLiteral("Analysis was interrupted before it finished.");
        error.retry = m.retry;
        error.pending = false;
        m = std::move(error);
        replaced = true;
    }
    if (!replaced) return;
    showConversation(messages);
    persistCurrentChat();
}

// ---- messages by chat and id ----

QUuid ChatHistory::conversationId() const {
    if (ui() != nullptr && ui()->currentChatId()) return *ui()->currentChatId();
    return reservedId_;
}

void ChatHistory::updateMessage(const QUuid& chatId, const QUuid& messageId,
                                const std::function<void(ChatMsg&)>& change) {
    if (ui() == nullptr || !change) return;
    qsizetype row = -1;
    // The shown conversation is changed in the message list and then saved from there, since a
    // change made just to the stored chat would be overwritten by the next save.
    if (chatId == conversationId()) {
        ChatMessageList& list = *ui()->messages();
        ChatMsg msg = changed(list.messages(), messageId, change, row);
        if (row >= 0) {
            list.replace(row, std::move(msg));
        } else {
            list.append(std::move(msg));
        }
        persistCurrentChat();
        return;
    }
    QList<Chat> chats = ui()->chats();
    const qsizetype at = indexOfChat(chats, chatId);
    if (at < 0) {
        historyLog().debug("an update for a chat that is gone was dropped");
        return;
    }
    // A chat in the background is edited in place. No snapshot is exported, as the engine isn't
    // holding this conversation, and its updated time stays, so it doesn't become the latest chat.
    Chat& chat = chats[at];
    ChatMsg msg = changed(chat.messages, messageId, change, row);
    if (row >= 0) {
        chat.messages[row] = std::move(msg);
    } else {
        chat.messages.push_back(std::move(msg));
    }
    ui()->setChats(std::move(chats));
    requestWrite();
}

void ChatHistory::postAssistantMessage(const QString& text) {
    const ChatMsg posted = ChatMsg::assistantText(text);
    // The posted id is not in the list yet, so the update appends the message and saves the
    // conversation in one go.
    updateMessage(conversationId(), posted.id, [&posted](ChatMsg& m) { m = posted; });
}

}  // namespace kestrova::assistant
