/*
 * Answers a question about the target video clip from its stored index. Each window is asked the
 * same prompt in turn on the worker; the answers, with their times shifted to count from the first
 * window, are joined into one text that goes to a done callback. answerVideoQuestion posts the
 * progress message and supplies a callback that rewrites it, while a caller that already has such
 * a message can start at analyzeAcrossSegments. A clip with no stored segments gets an offer to
 * index instead.
 */
#include "assistant/analysis/question_flow.hpp"

#include "assistant/analysis/analysis_worker.hpp"
#include "assistant/analysis/clip_analysis.hpp"
#include "assistant/shift_timestamps.hpp"
#include "kestrova/ve_ffi/operations.hpp"

#include <QMetaObject>

#include <cmath>
#include <memory>

namespace kestrova::assistant {
namespace {

namespace ffi = kestrova::ve_ffi;

QString quoted(const QString& name) { return QChar(0x201C) + name + QChar(0x201D); }

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

QString roundedText(double v) {
    if (!std::isfinite(v)) return QStringLiteral("0");
    return QString::number(static_cast<std::int64_t>(std::round(std::clamp(v, -9.0e15, 9.0e15))));
}

// Shared by the steps of one question; parts grows in window order because the next call starts
// only after the last result is in.
struct Combine {
    QList<AnalyzedSegment> segments;
    QString prompt;
    QString name;
    QUuid progressId;
    QUuid chatId;
    QStringList parts;
    int next = 0;
    std::function<void(const QString&, bool)> done;
};

}  // namespace

// Both ends are rounded to whole minutes on their own: offset 3000 and length 1500 give 50–75 min.
QString QuestionFlow::rangeLabel(double offset, double dur) {
    return roundedText(offset / 60.0) + QStringLiteral("–") + roundedText((offset + dur) / 60.0) + QStringLiteral(" min");
}

void QuestionFlow::answerVideoQuestion(const QString& question) {
    const auto clip = hub_.consent().targetVideoClip();
    if (!clip) {
        hub_.appendMessage(ChatMsg::assistantText(QStringLiteral("I don't see a video clip on the timeline to analyze.")));
        return;
    }
    // Only a blank question falls back to the default; any other is passed on untrimmed.
    const QString prompt = question.trimmed().isEmpty() ? QString::fromLatin1(defaultPrompt) : question;
    const AiIndexed& indexed = hub_.services().ui->aiIndexed();
    const auto found = indexed.find((*clip)->mediaId);
    if (found == indexed.end() || found->second.isEmpty()) {
        hub_.consent().offerAIIndex(*clip, prompt, false);
        return;
    }
    // Copied, since the queued call reads the segments after the map may have changed.
    const QList<AnalyzedSegment> segments = found->second;
    ChatMsg progress;
    progress.id = QUuid::createUuid();
    progress.role = ChatRole::assistant;
    progress.text = QStringLiteral("Reading %1…").arg(quoted((*clip)->name));
    progress.pending = true;
    // The retry keeps the prompt already resolved, so repeating a blank question asks the same
    // thing.
    progress.retry = RetryAnalyze{uuidText((*clip)->mediaId), uuidText((*clip)->id), prompt};
    const QUuid progressId = progress.id;
    const QUuid chatId = hub_.services().history->conversationId();
    hub_.appendMessage(std::move(progress));

    // The answer is worked out after this call returns, as the reply that asked for it.
    ClipAnalysis* hub = &hub_;
    std::weak_ptr<int> life = hub_.life();
    const QString name = (*clip)->name;
    QMetaObject::invokeMethod(
        &hub_,
        [this, hub, life, segments, prompt, name, progressId, chatId] {
            if (!life.lock()) return;
            analyzeAcrossSegments(segments, prompt, name, progressId, chatId,
                                  [hub, life, chatId, progressId](const QString& text, bool isError) {
                                      if (!life.lock()) return;
                                      hub->rewrite(chatId, progressId, text,
                                                   isError ? ChatRole::error : ChatRole::assistant, false);
                                  });
        },
        Qt::QueuedConnection);
}

// Calls done once, with the joined answers or an error, but not at all if the hub goes away first.
// With one window a failure ends it; with several, a failed window leaves a note in its place and
// the rest go on. An empty list of segments ends at once as an error.
void QuestionFlow::analyzeAcrossSegments(const QList<AnalyzedSegment>& segments, const QString& prompt,
                                         const QString& name, const QUuid& progressId, const QUuid& chatId,
                                         std::function<void(const QString& text, bool isError)> done) {
    auto state = std::make_shared<Combine>();
    state->segments = segments;
    state->prompt = prompt;
    state->name = name;
    state->progressId = progressId;
    state->chatId = chatId;
    state->done = std::move(done);

    ClipAnalysis* hub = &hub_;
    std::weak_ptr<int> life = hub_.life();
    auto step = std::make_shared<std::function<void()>>();
    // The step holds itself weakly; each engine call's result holds it until the next.
    *step = [hub, life, state, weak = std::weak_ptr<std::function<void()>>(step)] {
        auto self = weak.lock();
        if (!self || !life.lock()) return;
        const int n = static_cast<int>(state->segments.size());
        if (state->next >= n) {
            const QString text = state->parts.join(QStringLiteral("\n\n")).trimmed();
            if (text.isEmpty()) {
                state->done(QStringLiteral("Couldn't analyze %1 — please try again.").arg(quoted(state->name)), true);
            } else {
                state->done(text, false);
            }
            return;
        }
        const int k = state->next;
        const AnalyzedSegment segment = state->segments[k];
        const double base = state->segments.first().startSec;
        hub->rewrite(state->chatId, state->progressId,
                     QStringLiteral("Analyzing %1 — %2reading the video…")
                         .arg(quoted(state->name), IndexingFlow::windowLabel(k, n)),
                     ChatRole::assistant);
        // Answers give times counted from their own window. With windows starting at 120 and 3120
        // the first gets an offset of 0 and the second 3000.
        const double offset = segment.startSec - base;
        const std::string videoId = segment.index.video_id;
        const std::string prompt = state->prompt.toStdString();
        const double minutes = segment.durSec / 60.0;
        hub->worker().submit([=]() -> std::function<void()> {
            auto answer = std::make_shared<ve_core::expected<std::string, ve_ffi::CallError>>(
                ve_ffi::tl_analyze(videoId, prompt, minutes));
            return [=] {
                if (!life.lock()) return;
                const QString range = rangeLabel(offset, segment.durSec);
                if (*answer) {
                    const QString shifted = shiftTimestamps(QString::fromStdString(**answer).trimmed(), offset);
                    // An empty answer adds no part, so no bare heading shows. The heading with the
                    // range is left out for a single window, where there is nothing to tell apart.
                    if (!shifted.isEmpty()) {
                        state->parts << (n == 1 ? shifted : QStringLiteral("**") + range + QStringLiteral("**\n") + shifted);
                    }
                } else {
                    const QString error = QString::fromStdString(answer->error().description());
                    hub->diagnostic(QStringLiteral("[analyze] tlAnalyze seg %1/%2 failed: %3").arg(k + 1).arg(n).arg(error));
                    // No other window can still give an answer, so the run stops here with the
                    // reason; returning without calling the step lets the step and its state go.
                    if (n == 1) {
                        state->done(IndexingFlow::friendlyAnalyzeError(error, state->name), true);
                        return;
                    }
                    state->parts << QStringLiteral("**") + range + QStringLiteral("**\n_(couldn't analyze this part)_");
                }
                ++state->next;
                (*self)();
            };
        });
    };
    (*step)();
}

}  // namespace kestrova::assistant
