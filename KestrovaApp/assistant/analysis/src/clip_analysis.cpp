/*
 * Joins the consent, indexing, question and highlight flows to the chat, the model and the worker.
 * The constructor fills in the services left empty. After that, chips and cards call in with ids
 * as text, which are parsed here and handed to the flow concerned. The flows hold a reference back
 * to this object and reach messages, clips, media, the worker and the life token through it. The
 * proxy and cut functions at the top are the defaults for the two media jobs.
 */
#include "assistant/analysis/clip_analysis.hpp"

#include "assistant/analysis/analysis_worker.hpp"
#include "mediakit/proxy_transcoder.hpp"
#include "mediakit/range_remuxer.hpp"

#include <QDir>
#include <QFile>
#include <QVariantMap>

#include <algorithm>
#include <cstdio>

namespace kestrova::assistant {
namespace {

std::optional<QString> transcodeProxy(const QString& source, double start, double duration, const QString& folder,
                                      const std::function<void(float)>& progress) {
    mediakit::ProxyRequest request;
    request.source = source.toStdString();
    // A fresh UUID in each name keeps the copies of several windows, or of several runs, apart in
    // one folder.
    request.output = QDir(folder).filePath(QStringLiteral("tlproxy-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                           QStringLiteral(".mp4")).toStdString();
    request.start = start;
    request.duration = duration;
    if (!mediakit::ProxyTranscoder::transcode(request, progress).has_value()) return std::nullopt;
    return QString::fromStdString(request.output);
}

// The moment at full size and high quality through the one video writer.
bool reencodeCut(const QString& source, double start, double duration, const QString& output) {
    mediakit::ProxyRequest request;
    request.source = source.toStdString();
    request.output = output.toStdString();
    request.start = start;
    request.duration = duration;
    // Limits this wide let a picture of up to 8192 by 8192 through without being scaled down.
    request.max_width = 8192;
    request.max_height = 8192;
    request.crf = 18;
    request.preset = "medium";
    request.audio_bit_rate = 192000;
    request.file_mode = std::nullopt;
    return mediakit::ProxyTranscoder::transcode(request).has_value();
}

// The moment's own samples when the file can hold them (it then plays from exactly
// `start`, its edit list hiding the pictures before), else a re-encode.
bool cutHighlight(const QString& source, double start, double duration, const QString& output) {
    mediakit::RemuxRequest request;
    request.source = source.toStdString();
    request.output = output.toStdString();
    request.start = start;
    request.duration = duration;
    // Both attempts take the same range and the same output path, so the caller need not know
    // which one made the file.
    if (mediakit::RangeRemuxer::remux(request).has_value()) return true;
    return reencodeCut(source, start, duration, output);
}

}  // namespace

// The flow members are built with *this before this body runs, while worker_ is still null and the
// services may have gaps. Their constructors may therefore store the reference but must not use
// it.
ClipAnalysis::ClipAnalysis(AnalysisServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    // The process's worker: an editor that closes mid-upload does not wait for it;
    // what it finishes later is dropped.
    if (services_.worker == nullptr) services_.worker = &AnalysisWorker::shared();
    // Taken after the default is chosen, because worker() dereferences this pointer without a
    // check.
    worker_ = services_.worker;
    if (!services_.scheduler) services_.scheduler = std::make_shared<editor_model::TimerScheduler>();
    if (services_.clock == nullptr) services_.clock = &ve_core::system_steady_clock();
    if (services_.tempFolder.isEmpty()) services_.tempFolder = QDir::tempPath();
    if (!services_.makeProxy) services_.makeProxy = transcodeProxy;
    if (!services_.cut) services_.cut = cutHighlight;
}

// Drops the strong reference held here before any member is destroyed. A result that reaches the
// main thread later finds its weak token expired and does not touch this object or its flows.
ClipAnalysis::~ClipAnalysis() { life_.reset(); }

// ---- entry points ----

void ClipAnalysis::offerAIIndex(const QString& clipId, const QString& question, bool extractHighlights) {
    // Text that is not a UUID parses to the null id, and the request ends here.
    const QUuid id(clipId);
    if (id.isNull()) return;
    const auto clip = clipWithId(id);
    if (!clip) return;
    // A null string means no question was asked; an empty but non-null one is still passed on as a
    // question.
    consent_.offerAIIndex(*clip, question.isNull() ? std::nullopt : std::optional<QString>(question), extractHighlights);
}

void ClipAnalysis::refreshPendingConsents() { consent_.refreshPendingConsents(); }

void ClipAnalysis::runChatConsent(const QString& messageId) { consent_.runChatConsent(QUuid(messageId)); }
void ClipAnalysis::resolveConsent(const QString& messageId) { consent_.resolveConsent(QUuid(messageId)); }
void ClipAnalysis::retryInterruptedAnalysis(const QString& messageId) {
    consent_.retryInterruptedAnalysis(QUuid(messageId));
}

namespace {

// The pointer reaches into the list's own storage, so use it only until the list next changes.
const ChatMsg* shownMessage(const AssistantUiState& ui, const QUuid& id) {
    const qsizetype row = ui.messages()->indexOf(id);
    if (row < 0) return nullptr;
    return &ui.messages()->messages()[row];
}

}  // namespace

void ClipAnalysis::addHighlight(const QString& messageId, int index) {
    const QUuid id(messageId);
    const ChatMsg* message = shownMessage(*services_.ui, id);
    if (message == nullptr || !message->highlights || !message->highlightMediaId) return;
    // The index comes from the card, so it is checked against the moments the message holds now.
    if (index < 0 || index >= message->highlights->size()) return;
    highlights_.addHighlightToPool(id, *message->highlightMediaId, index, (*message->highlights)[index]);
}

void ClipAnalysis::addAllHighlights(const QString& messageId) {
    const QUuid id(messageId);
    const ChatMsg* message = shownMessage(*services_.ui, id);
    if (message == nullptr || !message->highlights || !message->highlightMediaId) return;
    // Copies, so that the loop does not depend on the message staying in place while the cards are
    // being added.
    const QList<HighlightMoment> moments = *message->highlights;
    const QString mediaId = *message->highlightMediaId;
    for (int i = 0; i < moments.size(); ++i) {
        // Cards already added, or on their way, are passed over, so a second call takes up only
        // the rest.
        if (highlights_.addedHighlights().contains(HighlightFlow::cardKey(id, i))) continue;
        highlights_.addHighlightToPool(id, mediaId, i, moments[i]);
    }
}

QVariantList ClipAnalysis::highlightCards(const QString& messageId) const {
    QVariantList out;
    const QUuid id(messageId);
    const ChatMsg* message = shownMessage(*services_.ui, id);
    if (message == nullptr || !message->highlights) return out;
    for (int i = 0; i < message->highlights->size(); ++i) {
        const HighlightMoment& m = (*message->highlights)[i];
        // The key is built the same way as those in addedHighlights, so a card can look itself up
        // there.
        out.push_back(QVariantMap{{QStringLiteral("title"), m.title},
                                  {QStringLiteral("label"), m.label},
                                  {QStringLiteral("key"), HighlightFlow::cardKey(id, i)}});
    }
    return out;
}

QStringList ClipAnalysis::addedHighlightList() const {
    QStringList keys(highlights_.addedHighlights().begin(), highlights_.addedHighlights().end());
    // A QSet has no fixed order; sorting makes equal sets give equal lists.
    keys.sort();
    return keys;
}

// ---- for the flows ----

void ClipAnalysis::rewrite(const QUuid& chatId, const QUuid& id, const QString& text, ChatRole role,
                           std::optional<bool> pending) {
    // The lambda captures by reference, so it must run before updateMessage returns.
    services_.history->updateMessage(chatId, id, [&](ChatMsg& m) {
        m = m.rewritten(text, role, pending);
    });
}

bool ClipAnalysis::holdsMessage(const QUuid& chatId, const QUuid& id) const {
    // The conversation on screen is looked up in the live message list, the others in their saved
    // chats.
    if (chatId == services_.history->conversationId()) return services_.ui->messages()->indexOf(id) >= 0;
    for (const Chat& chat : services_.ui->chats()) {
        if (chat.id != chatId) continue;
        // The first chat with this id settles the answer; later ones are not searched.
        return std::any_of(chat.messages.begin(), chat.messages.end(), [&](const ChatMsg& m) { return m.id == id; });
    }
    return false;
}

void ClipAnalysis::diagnostic(const QString& line) const {
    if (services_.diagnostic) {
        services_.diagnostic(line);
        return;
    }
    // The line break joins the text first, so that each diagnostic goes out in one write.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// A linear search by id. A clip removed since its offer was posted gives none, and the consent
// flow then does nothing.
std::optional<editor_model::TimelineClip> ClipAnalysis::clipWithId(const QUuid& id) const {
    for (const auto& clip : services_.model->clips()) {
        if (clip->id == id) return clip;
    }
    return std::nullopt;
}

std::optional<editor_model::MediaItem> ClipAnalysis::mediaWithId(const QUuid& id) const {
    for (const auto& item : services_.model->media()) {
        if (item.id == id) return item;
    }
    return std::nullopt;
}

void ClipAnalysis::appendMessage(ChatMsg message) {
    // Appended before saving, so that the saved chat includes the new message.
    services_.ui->messages()->append(std::move(message));
    services_.history->persistCurrentChat();
}

}  // namespace kestrova::assistant
