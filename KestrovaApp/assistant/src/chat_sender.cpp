/*
 * Routes what the user typed and attached: a folder starts a repository demo, an address in the
 * text starts a site scan, and other text becomes an assistant turn. A turn saves the timeline,
 * calls the engine in a submitted job, then shows the reply and applies undo steps or a reloaded
 * timeline. From runTurn() until finishTurn() sending is blocked and saves are held, so each path
 * of a turn has to end in finishTurn(). Late results find their message by chat id and message id,
 * and guarded pointers drop them once the sender is gone.
 */
#include "assistant/chat_sender.hpp"

#include "assistant/friendly_ai_error.hpp"
#include "assistant/link_detector.hpp"
#include "demos/scraper/site_reader.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "render/transport/transport_controller.hpp"
#include "ve_core/log.hpp"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace kestrova::assistant {
namespace {

namespace ffi = kestrova::ve_ffi;
using demos::ChatAttachment;

spdlog::logger& senderLog() { return ve_core::log::logger("kestrova::assistant::sender"); }

ChatMsg messageOf(ChatRole role, const QString& text) {
    ChatMsg m;
    m.id = QUuid::createUuid();
    m.role = role;
    m.text = text;
    return m;
}

bool isImageFile(const QFileInfo& info) {
    static const QStringList kinds{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                   QStringLiteral("webp"), QStringLiteral("gif")};
    // Judged by suffix alone, in either case, so "Photo.JPG" counts. The isFile() test keeps out a
    // folder named like an image.
    return info.isFile() && kinds.contains(info.suffix().toLower());
}

// Whether an attachment can still be read where it was picked.
bool readable(const ChatAttachment& a) {
    const QFileInfo info(a.path);
    if (!info.exists() || !info.isReadable()) return false;
    // The kind must still fit: a path picked as a folder that is now a plain file counts as
    // unreadable.
    return a.kind == ChatAttachment::Kind::repository ? info.isDir() : info.isFile();
}

// The two counts differ, because imported includes the logo and the picture line does not. A site
// with a logo and 2 images shows "2 real product images" with imported at 3. A logo alone shows 0
// images but still gets the invitation to drag, as imported is 1.
QString scanSummary(const QString& host, const demos::ScrapedSite& site, qsizetype imported) {
    QStringList lines;
    lines << QStringLiteral("**Scanned ") + host + QStringLiteral("**");
    QString titleLine = QChar(0x201C) + site.title + QChar(0x201D);
    // The tagline is optional; when present it follows the title after a dash, in Markdown
    // italics.
    if (!site.tagline.isEmpty()) titleLine += QString::fromUtf16(u" \u2014 *") + site.tagline + QLatin1Char('*');
    lines << titleLine << QString() << QStringLiteral("**Added to your Media pool**");
    if (site.logo) lines << QString::fromUtf16(u"\u2022 Logo");
    const qsizetype pictures = site.images.size();
    lines << QString::fromUtf16(u"\u2022 ") + QString::number(pictures) + QStringLiteral(" real product image") +
                 (pictures == 1 ? QString() : QStringLiteral("s"));
    lines << QString::fromUtf16(u"\u2022 Brand colors") << QString();
    lines << (imported > 0 ? QStringLiteral("Drag any onto the timeline, or say **build the demo** and I'll compose "
                                            "them into a motion video.")
                           : QString::fromUtf16(u"I couldn't find usable images on that page \u2014 try a page with "
                                                u"product shots."));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// engine_ is initialised from services_, so services_ must be declared before it in the class.
// Without a given engine, the shared conversation is used.
ChatSender::ChatSender(ChatSenderServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      engine_(services_.engine != nullptr ? services_.engine : &EngineConversation::shared()) {
    connect(services_.ui, &AssistantUiState::chatInputChanged, this, &ChatSender::composerChanged);
}

ChatSender::~ChatSender() = default;

void ChatSender::append(ChatRole role, const QString& text) { services_.ui->messages()->append(messageOf(role, text)); }

void ChatSender::composerChanged() {
    // Once each time an address appears, so the scan's page is ready when it is sent.
    const bool hasAddress = firstURL(services_.ui->chatInput()).has_value();
    // Fires only on the change from no address to an address. Typing further characters of the
    // same link does nothing, while removing it and entering another prepares again.
    if (hasAddress && !composerHadAddress_ && services_.prepareScan) services_.prepareScan();
    composerHadAddress_ = hasAddress;
}

void ChatSender::sendChat() {
    AssistantUiState& ui = *services_.ui;
    const QString text = ui.chatInput().trimmed();
    // A turn in progress makes this a no-op, and the typed text stays in the composer.
    if (ui.chatSending()) return;
    const auto& attachments = ui.chatAttachments();
    // Folders are tested first, so a link typed next to an attached folder is part of the demo
    // request and starts no scan.
    if (std::any_of(attachments.begin(), attachments.end(),
                    [](const ChatAttachment& a) { return a.kind == ChatAttachment::Kind::repository; })) {
        sendToRepository(text);
        return;
    }
    // Tested before the image check, so an address with images attached is scanned, not refused.
    if (const auto address = firstURL(text)) {
        scanSite(text, *address);
        return;
    }
    // Only images can be left at this point, as folders returned above. The composer is not
    // cleared, so the user can add the folder and send again.
    if (!attachments.isEmpty()) {
        append(ChatRole::error, QStringLiteral("Reference images need a repository folder so Kestrova AI can ground the "
                                               "demo in your real product. Attach the project folder too."));
        return;
    }
    if (text.isEmpty()) return;
    runTurn(text);
}

// ---- repository demo ----

void ChatSender::sendToRepository(const QString& text) {
    AssistantUiState& ui = *services_.ui;
    const QList<ChatAttachment> attachments = ui.chatAttachments();
    // Picked files may have gone since: nothing is sent that cannot be read.
    for (const ChatAttachment& a : attachments) {
        // The first unreadable attachment stops the send before anything is cleared, which leaves
        // the composer ready for a correction.
        if (readable(a)) continue;
        append(ChatRole::error, QString::fromUtf16(u"Couldn\u2019t read \u201C") + a.name +
                                    QString::fromUtf16(u"\u201D. Remove it, or attach it again."));
        return;
    }
    // A folder is enough to send: with no text, a standard request takes its place.
    const QString request = text.isEmpty() ? QString::fromLatin1(repositoryRequest) : text;
    QUrl repo;
    QList<QUrl> references;
    for (const ChatAttachment& a : attachments) {
        if (a.kind == ChatAttachment::Kind::image) references.push_back(QUrl::fromLocalFile(a.path));
        // The first folder becomes the repository. Images are collected as references in the order
        // they were attached.
        if (a.kind == ChatAttachment::Kind::repository && repo.isEmpty()) repo = QUrl::fromLocalFile(a.path);
    }
    ChatMsg asked = messageOf(ChatRole::user, request);
    // The attachments are stored with the user's message, so they remain there after the composer
    // is emptied.
    asked.attachments = attachments;
    ui.messages()->append(std::move(asked));
    ui.setChatInput({});
    ui.setChatAttachments({});
    // Saved after the append, so the stored chat includes the request before the demo starts.
    services_.history->persistCurrentChat();
    if (services_.showDemoDirector) services_.showDemoDirector();
    if (services_.beginDemo) services_.beginDemo(repo, references, request);
}

// ---- site scan ----

void ChatSender::scanSite(const QString& text, const QUrl& address) {
    // A scan does not set chatSending, so the user can go on writing while the site is read.
    AssistantUiState& ui = *services_.ui;
    ui.setChatInput({});
    append(ChatRole::user, text);
    // An address without a host is shown in full, so the messages below always name something.
    const QString host = address.host().isEmpty() ? address.toString() : address.host();
    ChatMsg progress =
        messageOf(ChatRole::assistant, QStringLiteral("Scanning ") + host +
                                           QString::fromUtf16(u" for your logo, images, and brand colors\u2026"));
    // The summary goes to this message of this chat, wherever the user is by then.
    const QUuid chatId = services_.history->conversationId();
    // Read before the message is moved into the list. Row numbers would not do, since they mean
    // nothing once another chat is open.
    const QUuid messageId = progress.id;
    ui.messages()->append(std::move(progress));
    services_.history->persistCurrentChat();

    QPointer<ChatSender> self(this);
    // Success and failure both go through this one function, which overwrites the progress text.
    // The new text is captured by reference, so updateMessage() has to apply the change before it
    // returns.
    auto write = [self, chatId, messageId](const QString& text) {
        if (!self) return;
        self->services_.history->updateMessage(chatId, messageId, [&text](ChatMsg& m) { m.text = text; });
    };
    const QString failed =
        QStringLiteral("Couldn't read ") + host + QStringLiteral(". Make sure it's a public URL and try again.");
    // Without a reader the scan ends with the same message as a failed one, so the progress line
    // does not stay up.
    if (services_.siteReader == nullptr) {
        write(failed);
        return;
    }
    services_.siteReader->read(address, [self, host, failed, write](demos::WebScrapeResult<demos::ScrapedSite> result) {
        if (!self) return;
        if (!result) {
            senderLog().info("the scan of {} failed: {}", host.toStdString(), result.error().text().toStdString());
            write(failed);
            return;
        }
        // The logo goes first, then the images. The summary counts the local files the scan
        // produced, not what the importer accepted.
        QList<QUrl> files;
        if (result->logo) files.push_back(QUrl::fromLocalFile(*result->logo));
        for (const QString& image : result->images) files.push_back(QUrl::fromLocalFile(image));
        if (self->services_.importFiles) self->services_.importFiles(files);
        write(scanSummary(host, *result, files.size()));
    });
}

// ---- assistant turn ----

void ChatSender::runTurn(const QString& text) {
    AssistantUiState& ui = *services_.ui;
    editor_model::EditorSession& session = *services_.session;
    ui.setChatInput({});
    append(ChatRole::user, text);
    // Set before the save starts, because the save finishes in a callback and a second send in
    // between must be turned away.
    ui.setChatSending(true);
    // Taken at the moment of sending, so "here" in a request means where the playhead was then,
    // even if it moves during the save.
    const double playhead = session.playhead();
    const bool playing = session.isPlaying();
    // The engine runs the turn on its own copy of the timeline: it gets every edit
    // made so far first, and nothing older is saved over its work afterwards.
    session.holdSaves(true);
    QPointer<ChatSender> self(this);
    session.saveNow([self, text, playhead, playing](const editor_model::EditorSession::SaveResult& saved) {
        if (!self) return;
        // A failed save is logged and the turn goes on. Stopping here would skip finishTurn() and
        // leave sending blocked and saves held.
        if (!saved) senderLog().warn("the timeline was not saved before the turn: {}", saved.error().description());
        self->startTurn(text, playhead, playing);
    });
}

void ChatSender::startTurn(const QString& text, double playhead, bool playing) {
    QPointer<ChatSender> self(this);
    // The path and the message are copied to plain strings up front, so the job does not reach
    // into the session while it runs. The function it returns is the part that touches this
    // object.
    engine_->submit([self, path = services_.session->projectPath().toStdString(), message = text.toStdString(),
                     playhead, playing]() -> std::function<void()> {
        // The shared pointer lets the returned std::function be copied without copying the reply,
        // and keeps the reply alive until it is applied.
        auto outcome = std::make_shared<ve_core::expected<ffi::FfiBrainReply, ffi::CallError>>(
            ffi::brain_send(path, message, playhead, playing));
        return [self, outcome] {
            if (self) self->applyOutcome(*outcome);
        };
    });
}

void ChatSender::applyOutcome(const ve_core::expected<ffi::FfiBrainReply, ffi::CallError>& outcome) {
    if (!outcome) {
        append(ChatRole::error, friendlyAIError(QString::fromStdString(outcome.error().description())));
        // A null reply means there is no playback to apply; the block on sending and the hold on
        // saves are still lifted.
        finishTurn(nullptr);
        return;
    }
    const ffi::FfiBrainReply& reply = *outcome;
    showReply(reply);
    if (!reply.changed) {
        // With the timeline unchanged, the steps run on the session's own history, undo before
        // redo: 2 undos and 1 redo end one step back.
        for (std::uint32_t i = 0; i < reply.undo; ++i) services_.session->model().undo();
        for (std::uint32_t i = 0; i < reply.redo; ++i) services_.session->model().redo();
        finishTurn(&reply);
        return;
    }
    if (reply.undo > 0 || reply.redo > 0) {
        senderLog().info("a reply that changed the timeline asked for {} undo and {} redo steps; they are not applied",
                         reply.undo, reply.redo);
    }
    // The engine's timeline is read off the main thread, in order after the turn.
    QPointer<ChatSender> self(this);
    // The reply belongs to the callback that called this method and may be gone when the next job
    // ends, so the job carries its own copy.
    auto kept = std::make_shared<ffi::FfiBrainReply>(reply);
    engine_->submit([self, kept, path = services_.session->projectPath().toStdString()]() -> std::function<void()> {
        auto timeline = std::make_shared<ve_core::expected<ffi::FfiTimeline, ffi::CallError>>(ffi::current_timeline(path));
        return [self, kept, timeline] {
            if (!self) return;
            editor_model::EditorSession& session = *self->services_.session;
            if (*timeline) {
                // The snapshot must precede the reload. It records the timeline as it was before
                // the turn, and keeping the history makes the whole turn one undo step.
                session.model().snapshotForUndo();
                session.reload(**timeline, editor_model::EditorSession::History::keep);
            } else {
                // Saving the model now would take back the turn's edits.
                senderLog().warn("the changed timeline could not be read: {}", timeline->error().description());
                // Has to happen before finishTurn(), which releases the hold.
                session.dropHeldSave();
            }
            self->finishTurn(kept.get());
        };
    });
}

// The first request whose flow is installed wins, in the order video question, highlights,
// subtitles, and the reply's text is then not shown. A request without an installed flow falls
// through to the next test and finally to the plain text.
void ChatSender::showReply(const ffi::FfiBrainReply& reply) {
    if (reply.analyze_video && flows_.answerVideoQuestion) {
        flows_.answerVideoQuestion(QString::fromStdString(*reply.analyze_video));
        return;
    }
    if (reply.extract_highlights && flows_.runHighlightExtraction) {
        // A missing lookup function is treated like a timeline with no video clip, and the user is
        // told so.
        const auto clip = flows_.targetVideoClip ? flows_.targetVideoClip() : std::nullopt;
        if (clip) {
            flows_.runHighlightExtraction(*clip);
        } else {
            append(ChatRole::assistant, QStringLiteral("I don't see a video clip on the timeline to pull moments from."));
        }
        return;
    }
    if (reply.subtitles && flows_.generateSubtitles) {
        ChatMsg status = messageOf(ChatRole::assistant, QString::fromUtf16(u"Generating subtitles\u2026"));
        // Both ids are noted before the status message is moved away, so later subtitle texts
        // replace that line even if another chat is open.
        const QUuid chatId = services_.history->conversationId();
        const QUuid messageId = status.id;
        services_.ui->messages()->append(std::move(status));
        QPointer<ChatSender> self(this);
        flows_.generateSubtitles([self, chatId, messageId](const QString& text) {
            if (!self) return;
            self->services_.history->updateMessage(chatId, messageId, [&text](ChatMsg& m) { m.text = text; });
        });
        return;
    }
    const QString text = QString::fromStdString(reply.text).trimmed();
    // A reply that is empty after trimming still shows "Done.", so a turn does not end in silence.
    append(ChatRole::assistant, text.isEmpty() ? QStringLiteral("Done.") : text);
}

void ChatSender::finishTurn(const ffi::FfiBrainReply* reply) {
    editor_model::EditorSession& session = *services_.session;
    // Playback is touched only when the reply says it changed; otherwise the user's own position
    // and play state are left alone.
    if (reply != nullptr && reply->playback_changed) {
        render::TransportController(session).applyPlayback(reply->playhead, reply->playing);
    }
    services_.ui->setChatSending(false);
    services_.history->persistCurrentChat();
    // Released last, when the reload or undo steps are already in the model, so a save that
    // follows cannot write the state from before the turn.
    session.holdSaves(false);
}

// ---- messages by id ----

void ChatSender::updateChatMsg(const QUuid& id, const QString& text, ChatRole role, std::optional<bool> pending) {
    AssistantUiState& ui = *services_.ui;
    std::optional<QUuid> owner;
    // The open chat's live message list is searched first, and the list of chats only when the id
    // is not there.
    if (ui.messages()->indexOf(id) >= 0) {
        owner = services_.history->conversationId();
    } else {
        for (const Chat& chat : ui.chats()) {
            if (std::any_of(chat.messages.begin(), chat.messages.end(), [&](const ChatMsg& m) { return m.id == id; })) {
                owner = chat.id;
                break;
            }
        }
    }
    if (!owner) {
        senderLog().debug("an update for a message no chat holds was dropped");
        return;
    }
    services_.history->updateMessage(*owner, id, [&](ChatMsg& m) {
        // The replacement is built in full from the old message before it is assigned, and it
        // keeps the id, so further updates still find it.
        m = m.rewritten(text, role, pending);
    });
}

// ---- attachments ----

int ChatSender::addAttachments(const QList<QUrl>& urls) {
    // Edits a copy and stores it once at the end, so a drop of many files causes one update. A
    // folder, a PNG and a text file together return 2, as the text file is skipped.
    QList<ChatAttachment> attachments = services_.ui->chatAttachments();
    int added = 0;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const QFileInfo info(url.toLocalFile());
        ChatAttachment a;
        if (info.isDir()) {
            a.kind = ChatAttachment::Kind::repository;
        } else if (isImageFile(info)) {
            a.kind = ChatAttachment::Kind::image;
        } else {
            continue;
        }
        // Each entry gets its own id, so a file added twice can be removed one entry at a time.
        a.id = QUuid::createUuid();
        a.path = info.absoluteFilePath();
        a.name = info.fileName();
        attachments.push_back(std::move(a));
        ++added;
    }
    if (added > 0) services_.ui->setChatAttachments(std::move(attachments));
    return added;
}

void ChatSender::removeAttachment(const QString& id) {
    const QUuid target(id);
    QList<ChatAttachment> attachments = services_.ui->chatAttachments();
    // An id that matches no entry removes nothing, and the same list is stored back.
    attachments.removeIf([&](const ChatAttachment& a) { return a.id == target; });
    services_.ui->setChatAttachments(std::move(attachments));
}

}  // namespace kestrova::assistant
