/*
 * Gives the chat panel its display values and passes the user's actions on to the history, the
 * sender or a host callback. Titles, groups and composer state are computed from AssistantUiState
 * on each read, and the constructor ties that state's signals to the ones that tell views to read
 * again. The ui and history services are used without a check and must be set, while the sender
 * and the callbacks may be absent. Its own changing state is the signed-in flag and the pending
 * copy resets.
 */
#include "assistant/chat_panel_controller.hpp"

#include "assistant/chat_sender.hpp"
#include "assistant/composer_rules.hpp"
#include "assistant/header_title.hpp"
#include "assistant/history_groups.hpp"
#include "assistant/link_detector.hpp"
#include "ve_core/log.hpp"
#include "ve_core/url_opener.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace kestrova::assistant {

ChatPanelController::ChatPanelController(ChatPanelServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    // A default scheduler is filled in once here, so copyText() can use it without a check.
    if (!services_.scheduler) services_.scheduler = std::make_shared<editor_model::TimerScheduler>();
    AssistantUiState* ui = services_.ui;
    // These three inputs feed both the header title and the history groups, so each one refreshes
    // both.
    for (auto signal : {&AssistantUiState::showChatListChanged, &AssistantUiState::chatsChanged,
                        &AssistantUiState::currentChatIdChanged}) {
        connect(ui, signal, this, &ChatPanelController::headerTitleChanged);
        connect(ui, signal, this, &ChatPanelController::historyChanged);
    }
    // The search text filters the history but plays no part in the title.
    connect(ui, &AssistantUiState::chatSearchChanged, this, &ChatPanelController::historyChanged);
    // The title also depends on the messages. A count signal alone would miss a reset to a list of
    // equal length and an edit to one row, so those two signals are connected as well.
    connect(ui->messages(), &ChatMessageList::countChanged, this, &ChatPanelController::headerTitleChanged);
    connect(ui->messages(), &QAbstractItemModel::modelReset, this, &ChatPanelController::headerTitleChanged);
    connect(ui->messages(), &QAbstractItemModel::dataChanged, this, &ChatPanelController::headerTitleChanged);
    for (auto signal : {&AssistantUiState::chatInputChanged, &AssistantUiState::chatSendingChanged,
                        &AssistantUiState::chatAttachmentsChanged}) {
        connect(ui, signal, this, &ChatPanelController::composerChanged);
    }
}

void ChatPanelController::setSignedIn(bool on) {
    // Setting the same value again stays silent, so bindings are not evaluated for nothing.
    if (signedIn_ == on) return;
    signedIn_ = on;
    emit signedInChanged();
}

QString ChatPanelController::headerTitle() const {
    const AssistantUiState& ui = *services_.ui;
    return assistant::headerTitle(ui.showChatList(), ui.currentChatId(), ui.chats(), ui.messages()->messages());
}

bool ChatPanelController::canSend() const {
    const AssistantUiState& ui = *services_.ui;
    return canSendChat(ui.chatSending(), ui.chatInput(), ui.chatAttachments());
}

QString ChatPanelController::placeholder() const { return composerPlaceholder(services_.ui->chatAttachments()); }

QVariantList ChatPanelController::attachments() const {
    QVariantList out;
    for (const auto& a : services_.ui->chatAttachments()) out.push_back(attachmentForViews(a));
    return out;
}

QVariantList ChatPanelController::historyGroups() const {
    const AssistantUiState& ui = *services_.ui;
    // The time is read once per call, so all groups are sorted against the same moment. Without a
    // supplied clock it is the current UTC time.
    const QDateTime now = services_.now ? services_.now() : QDateTime::currentDateTimeUtc();
    QVariantList out;
    for (const HistoryGroup& group : assistant::historyGroups(ui.chats(), ui.currentChatId(), ui.chatSearch(), now)) {
        QVariantList chats;
        for (const Chat& chat : group.chats) {
            chats.push_back(QVariantMap{{QStringLiteral("id"), chat.id.toString(QUuid::WithoutBraces)},
                                        {QStringLiteral("title"), historyRowTitle(chat.title)}});
        }
        out.push_back(QVariantMap{{QStringLiteral("heading"), group.heading}, {QStringLiteral("chats"), chats}});
    }
    return out;
}

void ChatPanelController::toggleHistory() { services_.ui->setShowChatList(!services_.ui->showChatList()); }

void ChatPanelController::closeHistory() { services_.history->closeHistory(); }

void ChatPanelController::newChat() { services_.history->startNewChat(); }

const Chat* ChatPanelController::chatWithId(const QString& id) const {
    // Parses the form without braces that historyGroups() hands out. Text that is no UUID becomes
    // the null id.
    const QUuid wanted(id);
    for (const Chat& chat : services_.ui->chats()) {
        if (chat.id == wanted) return &chat;
    }
    return nullptr;
}

void ChatPanelController::openChat(const QString& id) {
    if (const Chat* chat = chatWithId(id)) {
        // The pointer leads into the UI state's chat list. A copy stays valid even if that list
        // changes during the switch.
        const Chat chosen = *chat;
        services_.history->switchTo(chosen);
    }
    // Runs for an unknown id too, so a stale row still closes the list.
    services_.history->closeHistory();
}

void ChatPanelController::deleteChat(const QString& id) {
    if (const Chat* chat = chatWithId(id)) {
        // Copied for the same reason as in openChat(): deleting may remove the very element
        // pointed to.
        const Chat doomed = *chat;
        services_.history->deleteChat(doomed);
    }
}

void ChatPanelController::signIn() {
    if (services_.openSettings) services_.openSettings();
}

void ChatPanelController::sendChat() {
    if (services_.sender != nullptr) services_.sender->sendChat();
}

int ChatPanelController::addAttachments(const QList<QUrl>& urls) {
    // Zero means that nothing was added, whether no URL qualified or there is no sender.
    return services_.sender != nullptr ? services_.sender->addAttachments(urls) : 0;
}

void ChatPanelController::removeAttachment(const QString& id) {
    if (services_.sender != nullptr) services_.sender->removeAttachment(id);
}

void ChatPanelController::copyText(const QString& text, QJSValue reset) {
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
    // Each click resets on its own time; earlier ones are not cancelled.
    const quint64 key = nextReset_++;
    // The timer can outlast the panel, so the callback holds a guarded pointer and skips the
    // script call once the controller is gone.
    QPointer<ChatPanelController> self(this);
    // Each click stores its handle under a new key. Two quick clicks thus hold two entries, and
    // each callback erases its own.
    resets_[key] = services_.scheduler->after(std::chrono::milliseconds(copiedMs), [self, reset, key]() mutable {
        if (!self) return;
        if (reset.isCallable()) reset.call();
        self->resets_.erase(key);
    });
}

bool ChatPanelController::openLink(const QString& url) {
    // Strict parsing makes a malformed address invalid instead of quietly repairing it.
    const QUrl address(url, QUrl::StrictMode);
    if (!isWebAddress(address)) {
        ve_core::log::logger("kestrova::assistant::panel").info("a link that is not a web address was not opened");
        return false;
    }
    auto opened = ve_core::open_url(address.toString(QUrl::FullyEncoded).toStdString());
    if (!opened) {
        ve_core::log::logger("kestrova::assistant::panel").warn("the browser did not start: {}", opened.error());
    }
    // True means the address was accepted, not that a browser opened; a failed start is only
    // logged.
    return true;
}

}  // namespace kestrova::assistant
