/*
 * Takes a clip from a priced offer to a running analysis. The cost is worked out locally and the
 * balance fetched on the worker; then the offer is posted as a chat message that carries its own
 * consent record. Later steps start from a message id and read that record, or the retry record of
 * a progress message, so no separate table of offers is kept. Accepting and retrying look up the
 * clip and its media again, put a pending message in place and hand an AnalysisRequest to the
 * indexing flow.
 */
#include "assistant/analysis/consent_flow.hpp"

#include "assistant/analysis/analysis_worker.hpp"
#include "assistant/analysis/clip_analysis.hpp"
#include "kestrova/ve_ffi/operations.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrova::assistant {
namespace {

namespace ffi = kestrova::ve_ffi;
using editor_model::MediaKind;
using editor_model::TimelineClip;

QString quoted(const QString& name) { return QChar(0x201C) + name + QChar(0x201D); }

// The form in which ids are stored in messages; QUuid reads it back, as runChatConsent does with
// clipId.
QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Far beyond any clip, small enough that the cost's arithmetic cannot overflow.
constexpr std::int64_t maxMilliseconds = 1'000'000'000'000'000LL;

// The balance on the worker, then `then(balance)` on the main thread; a failed
// request counts as a balance of 0.
void askBalance(ClipAnalysis& hub, std::function<void(std::int64_t)> then) {
    // The worker part holds only this token and the callback, and does not touch the hub, which
    // may be destroyed while the request runs. The token is checked in the returned function, on
    // the main thread, where the hub is also destroyed, so it cannot vanish between the check and
    // the call.
    std::weak_ptr<int> life = hub.life();
    hub.worker().submit([life, then = std::move(then)]() -> std::function<void()> {
        auto credits = ffi::credits_balance();
        const std::int64_t balance = credits ? credits->balance : 0;
        return [life, then, balance] {
            if (life.lock()) then(balance);
        };
    });
}

QString readyText(const ConsentCost& c) {
    return QStringLiteral("Ready to analyze this clip — about **%1 credits**, ~%2 min to process.")
        .arg(c.cost)
        .arg(c.estimate);
}

}  // namespace

ConsentCost ConsentFlow::consentCost(double durationSeconds) {
    std::int64_t ms = 0;
    if (std::isfinite(durationSeconds) && durationSeconds >= 0) {
        const double rounded = std::round(durationSeconds * 1000.0);
        // Compared as a double before the cast, because converting a value outside the integer's
        // range is undefined.
        ms = rounded >= static_cast<double>(maxMilliseconds) ? maxMilliseconds : static_cast<std::int64_t>(rounded);
    }
    // 600 ms is 0.01 minutes, the least length a consent stores, so a very short clip gets the
    // same cost when it is worked out again from the stored minutes.
    const std::int64_t counted = std::max<std::int64_t>(ms, 600);
    ConsentCost c;
    c.cost = std::max<std::int64_t>(1, (counted * 7 + 99'999) / 100'000);
    c.estimate = std::max<std::int64_t>(1, counted / 240'000);
    c.minutes = std::isfinite(durationSeconds) && durationSeconds >= 0 ? std::max(durationSeconds / 60.0, 0.01) : 0.01;
    return c;
}

std::optional<TimelineClip> ConsentFlow::targetVideoClip() const {
    const auto& model = *hub_.services().model;
    // A selected clip that is not video does not end the search; the rule of the only video clip
    // still applies.
    if (const auto& selected = model.selected()) {
        for (const TimelineClip& clip : model.clips()) {
            if (clip->id == *selected && clip->kind == MediaKind::video) return clip;
        }
    }
    std::optional<TimelineClip> only;
    for (const TimelineClip& clip : model.clips()) {
        if (clip->kind != MediaKind::video) continue;
        // A second video clip makes the choice ambiguous, so none is returned rather than the
        // first.
        if (only) return std::nullopt;
        only = clip;
    }
    return only;
}

void ConsentFlow::offerAIIndex(const TimelineClip& clip, const std::optional<QString>& question,
                               bool extractHighlights) {
    if (clip->kind != MediaKind::video) return;
    if (!hub_.mediaWithId(clip->mediaId)) return;
    const ConsentCost cost = consentCost(clip->duration);
    IndexConsent consent;
    consent.clipId = uuidText(clip->id);
    consent.cost = cost.cost;
    consent.minutes = cost.minutes;
    consent.question = question;
    consent.extractHighlights = extractHighlights;
    const QString name = clip->name;
    // A plain pointer is enough, because askBalance runs the callback only while the hub's life
    // token exists.
    ClipAnalysis* hub = &hub_;
    askBalance(hub_, [hub, consent, cost, name, extractHighlights](std::int64_t balance) mutable {
        // A balance equal to the cost is enough. A failed request arrives as 0 and the cost is at
        // least 1, so the offer is then posted as not affordable.
        consent.affordable = balance >= consent.cost;
        ChatMsg message;
        message.id = QUuid::createUuid();
        message.role = ChatRole::assistant;
        if (consent.affordable) {
            const QString purpose = extractHighlights ? QStringLiteral("find the key moments in it")
                                                      : QStringLiteral("answer about what's in it");
            // The texts are filled in by one arg call, so a clip name that itself contains
            // something like %2 is not taken for a placeholder.
            message.text = QStringLiteral("I haven't analyzed %1 yet. I can do that so I can %2 — about **%3 credits**, "
                                          "~%4 min to process. One time per clip — asking again later is free.")
                               .arg(quoted(name), purpose, QString::number(cost.cost), QString::number(cost.estimate));
        } else {
            message.text = QStringLiteral("%1 needs about **%2 credits** to analyze, and your balance is %3. Add "
                                          "credits, then come back — this offer will update.")
                               .arg(quoted(name), QString::number(cost.cost), QString::number(balance));
        }
        message.consent = consent;
        hub->appendMessage(std::move(message));
    });
}

void ConsentFlow::refreshPendingConsents() {
    std::vector<qsizetype> positions;
    const QList<ChatMsg>& shown = hub_.services().ui->messages()->messages();
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const auto& c = shown[i].consent;
        if (c && !c->resolved && !c->affordable) positions.push_back(i);
    }
    // With no open offer waiting for credits, the balance is not requested.
    if (positions.empty()) return;
    ClipAnalysis* hub = &hub_;
    askBalance(hub_, [hub, positions](std::int64_t balance) {
        ChatMessageList& list = *hub->services().ui->messages();
        bool changed = false;
        for (const qsizetype at : positions) {
            // The list can have become shorter while the balance was on its way, so a stored
            // position may lie past its end.
            if (at < 0 || at >= list.messages().size()) continue;
            ChatMsg message = list.messages()[at];
            // Each offer is compared with the whole balance on its own: with 10 credits, two
            // offers of 6 both become affordable.
            if (!message.consent || message.consent->affordable || balance < message.consent->cost) continue;
            message.consent->affordable = true;
            // The estimate is not stored, so it is worked out again from the minutes: 2.5 minutes
            // gives 150 s, hence 11 credits and 1 minute.
            message.text = readyText(consentCost(message.consent->minutes * 60.0));
            list.replace(at, std::move(message));
            changed = true;
        }
        // Saved once after the loop, and only if an offer changed.
        if (changed) hub->services().history->persistCurrentChat();
    });
}

void ConsentFlow::runChatConsent(const QUuid& messageId) {
    AnalysisServices& s = hub_.services();
    ChatMessageList& list = *s.ui->messages();
    const qsizetype row = list.indexOf(messageId);
    if (row < 0) return;
    ChatMsg message = list.messages()[row];
    if (!message.consent) return;
    const QUuid clipId(message.consent->clipId);
    if (clipId.isNull()) return;
    const auto clip = hub_.clipWithId(clipId);
    if (!clip) return;
    const auto media = hub_.mediaWithId((*clip)->mediaId);
    if (!media) return;
    // Marked only after both clip and media were found, so an offer that cannot be run stays as it
    // was.
    message.consent->resolved = true;
    const IndexConsent consent = *message.consent;
    // Not saved here; appendMessage below saves the conversation with both the resolved offer and
    // the progress message.
    list.replace(row, std::move(message));

    ChatMsg progress;
    progress.id = QUuid::createUuid();
    progress.role = ChatRole::assistant;
    progress.text = QStringLiteral("Analyzing %1… keep editing, I'll post the answer here when it's ready.")
                        .arg(quoted((*clip)->name));
    progress.pending = true;
    // What a retry needs to find the clip again and repeat the question if this run is cut short.
    progress.retry = RetryAnalyze{uuidText((*clip)->mediaId), uuidText((*clip)->id), consent.question};
    // Taken before the message is moved away, since the request needs it.
    const QUuid progressId = progress.id;
    hub_.appendMessage(std::move(progress));

    AnalysisRequest request;
    request.name = (*clip)->name;
    request.url = media->url;
    request.sourceIn = (*clip)->sourceIn;
    request.duration = (*clip)->duration;
    request.mediaId = (*clip)->mediaId;
    request.question = consent.question;
    request.progressId = progressId;
    // Fixed now, so that later rewrites reach the progress message even after the user has opened
    // another chat.
    request.chatId = s.history->conversationId();
    // A consent without this setting counts as a request for an answer, not for highlights.
    request.extractHighlights = consent.extractHighlights.value_or(false);
    hub_.indexing().startAnalysis(request);
}

void ConsentFlow::resolveConsent(const QUuid& messageId) {
    AnalysisServices& s = hub_.services();
    ChatMessageList& list = *s.ui->messages();
    const qsizetype row = list.indexOf(messageId);
    if (row < 0) return;
    ChatMsg message = list.messages()[row];
    if (message.consent) {
        // Only the mark changes and the text stays; refreshPendingConsents leaves resolved offers
        // out from then on.
        message.consent->resolved = true;
        list.replace(row, std::move(message));
    }
    s.history->persistCurrentChat();
}

void ConsentFlow::retryInterruptedAnalysis(const QUuid& messageId) {
    AnalysisServices& s = hub_.services();
    ChatMessageList& list = *s.ui->messages();
    const qsizetype row = list.indexOf(messageId);
    if (row < 0) return;
    const ChatMsg& found = list.messages()[row];
    if (!found.retry) return;
    // Copied out because found refers into the list, and the replace below overwrites that row.
    const RetryAnalyze retry = *found.retry;
    const QUuid clipId(retry.clipId);
    if (clipId.isNull()) return;
    const auto clip = hub_.clipWithId(clipId);
    if (!clip) return;
    const auto media = hub_.mediaWithId((*clip)->mediaId);
    if (!media) return;

    ChatMsg again;
    // The same id and row are used again, so the retry takes over the interrupted message instead
    // of adding another.
    again.id = messageId;
    again.role = ChatRole::assistant;
    again.text = QStringLiteral("Analyzing %1…").arg(quoted((*clip)->name));
    again.pending = true;
    // Kept, so that this run can be retried too if it is interrupted.
    again.retry = retry;
    list.replace(row, std::move(again));
    // Saved before the work starts, so that the stored chat already has the pending mark and the
    // retry record.
    s.history->persistCurrentChat();

    AnalysisRequest request;
    request.name = (*clip)->name;
    request.url = media->url;
    // The range is the clip's present one, so a clip trimmed since the first run is analyzed as it
    // is now.
    request.sourceIn = (*clip)->sourceIn;
    request.duration = (*clip)->duration;
    request.mediaId = (*clip)->mediaId;
    request.question = retry.question;
    request.progressId = messageId;
    request.chatId = s.history->conversationId();
    request.extractHighlights = false;
    hub_.indexing().startAnalysis(request);
}

}  // namespace kestrova::assistant
