/*
 * Indexes the video of a clip with the engine so that it can be questioned later. The source range
 * is split into windows, and for each in turn a proxy is made on the worker, passed to the
 * indexing call and deleted; the result joins a shared Run and the next window starts. A failure
 * in one window ends the run with an error message and stores nothing. After the last window the
 * segments are stored, and the progress message passes to the highlights, to the waiting question
 * or to a closing line.
 */
#include "assistant/analysis/indexing_flow.hpp"

#include "assistant/analysis/analysis_worker.hpp"
#include "assistant/analysis/clip_analysis.hpp"
#include "kestrova/ve_ffi/operations.hpp"

#include <QFile>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>

namespace kestrova::assistant {
namespace {

namespace ffi = kestrova::ve_ffi;

QString quoted(const QString& name) { return QChar(0x201C) + name + QChar(0x201D); }

// Whole seconds, the fraction dropped.
QString wholeSeconds(double seconds) {
    if (!std::isfinite(seconds)) return QStringLiteral("0");
    const double t = std::trunc(std::clamp(seconds, -9.0e15, 9.0e15));
    return QString::number(static_cast<std::int64_t>(t));
}

}  // namespace

// Kept alive by the shared pointers in the pending callbacks; once none is left the run goes,
// along with its ticker. next counts the windows already in collected, so the two must advance
// together.
struct IndexingFlow::Run {
    AnalysisRequest request;
    QList<AnalysisWindow> windows;
    QList<AnalyzedSegment> collected;
    int next = 0;
    std::unique_ptr<editor_model::ScheduledWait> ticker;
};

// Windows carry source times, each starting where the one before it ended. With windowLength L, a
// duration of 2.5 L that is above windowLimit gives lengths L, L and 0.5 L.
QList<AnalysisWindow> IndexingFlow::segmentWindows(double sourceIn, double duration) {
    if (duration <= windowLimit) return {AnalysisWindow{sourceIn, duration}};
    // NaN fails the comparison above as well as this one, and the empty list makes startAnalysis
    // report an error.
    if (!(duration > 0)) return {};
    QList<AnalysisWindow> windows;
    // Past six windows the range is refused, so an endless length stops at seven.
    for (double c = 0; c < duration && windows.size() <= maxWindows; c += windowLength) {
        windows.push_back(AnalysisWindow{sourceIn + c, std::min(duration - c, windowLength)});
    }
    return windows;
}

// A start of 12.7 and a length of 90.2 for /a/b.mov give /a/b.mov|12|90. When there are several
// windows the second one adds |s1, since index is written from 0 here while the visible part
// numbers count from 1.
QString IndexingFlow::cacheKey(const QString& mediaPath, const AnalysisWindow& window, int index, int count) {
    QString key = mediaPath + QLatin1Char('|') + wholeSeconds(window.start) + QLatin1Char('|') + wholeSeconds(window.dur);
    if (count > 1) key += QStringLiteral("|s") + QString::number(index);
    return key;
}

QString IndexingFlow::indexName(const QString& name, int index, int count) {
    if (count <= 1) return name;
    return name + QStringLiteral(" · part ") + QString::number(index + 1);
}

QString IndexingFlow::windowLabel(int index, int count) {
    if (count <= 1) return {};
    return QStringLiteral("part %1/%2 · ").arg(index + 1).arg(count);
}

// The rows are tried in order and the first keyword found in the error, in any letter case,
// decides: a text with both "insufficient" and "timeout" gives the message about credits.
QString IndexingFlow::friendlyAnalyzeError(const QString& error, const QString& clip) {
    struct Row {
        QStringList keywords;
        QString text;
    };
    const Row rows[] = {
        {{QStringLiteral("Payload Too Large"), QStringLiteral("413")},
         QStringLiteral("%1 is too large to analyze. Try a shorter section.")},
        {{QStringLiteral("insufficient"), QStringLiteral("402")},
         QStringLiteral("You don't have enough credits to analyze %1.")},
        {{QStringLiteral("sign in"), QStringLiteral("session expired"), QStringLiteral("401"), QStringLiteral("403")},
         QStringLiteral("Please sign in again to analyze video.")},
        {{QStringLiteral("timed out"), QStringLiteral("timeout")},
         QStringLiteral("Analyzing %1 timed out. Please try again.")},
    };
    for (const Row& row : rows) {
        for (const QString& keyword : row.keywords) {
            if (error.contains(keyword, Qt::CaseInsensitive)) {
                // One row has no placeholder, and QString::arg warns when there is nothing to
                // replace.
                return row.text.contains(QStringLiteral("%1")) ? row.text.arg(quoted(clip)) : row.text;
            }
        }
    }
    return QStringLiteral("Couldn't analyze %1. Please try again.").arg(quoted(clip));
}

void IndexingFlow::startAnalysis(const AnalysisRequest& request) {
    QList<AnalysisWindow> windows = segmentWindows(request.sourceIn, request.duration);
    // segmentWindows stops one past maxWindows, so a larger count is the sign that the range is
    // too long; nothing has been started yet.
    if (windows.size() > maxWindows) {
        hub_.rewrite(request.chatId, request.progressId,
                     QStringLiteral("%1 is too long to analyze (over 5 hours). Trim it to a shorter section.")
                         .arg(quoted(request.name)),
                     ChatRole::error, false);
        return;
    }
    if (windows.isEmpty()) {
        hub_.rewrite(request.chatId, request.progressId,
                     QStringLiteral("Couldn't prepare %1 for analysis.").arg(quoted(request.name)), ChatRole::error, false);
        return;
    }
    auto run = std::make_shared<Run>();
    run->request = request;
    run->windows = std::move(windows);
    nextWindow(run);
}

// Makes the proxy for the window at run->next, or finishes when none is left. indexWindow takes
// over once the proxy exists and calls back here after raising next, so the two methods together
// form the loop over the windows.
void IndexingFlow::nextWindow(const std::shared_ptr<Run>& run) {
    if (run->next >= run->windows.size()) {
        finish(run);
        return;
    }
    const int k = run->next;
    const int n = static_cast<int>(run->windows.size());
    const AnalysisWindow window = run->windows[k];
    const QString label = windowLabel(k, n);
    const AnalysisRequest& r = run->request;
    std::weak_ptr<int> life = hub_.life();
    ClipAnalysis* hub = &hub_;
    AnalysisWorker* worker = &hub_.worker();
    const QString preparing = QStringLiteral("Analyzing %1 — %2preparing video… ").arg(quoted(r.name), label);
    const QUuid chatId = r.chatId;
    const QUuid progressId = r.progressId;
    // Each report is applied on the main thread in the order it was made.
    auto progress = [life, hub, worker, preparing, chatId, progressId](float p) {
        const int percent = static_cast<int>(p * 100.0f);
        worker->post([life, hub, preparing, chatId, progressId, percent] {
            if (!life.lock()) return;
            hub->rewrite(chatId, progressId, preparing + QString::number(percent) + QLatin1Char('%'), ChatRole::assistant);
        });
    };
    const QString source = r.url.toLocalFile();
    const QString folder = hub_.services().tempFolder;
    ProxyMaker make = hub_.services().makeProxy;
    hub_.worker().submit([=, this]() -> std::function<void()> {
        std::optional<QString> proxy = make(source, window.start, window.dur, folder, progress);
        return [=, this] {
            if (!life.lock()) {
                // With the hub gone no indexing will follow to delete the proxy, so it is removed
                // here.
                if (proxy) QFile::remove(*proxy);
                return;
            }
            if (!proxy) {
                hub->rewrite(chatId, progressId,
                             QStringLiteral("Couldn't prepare %1 for analysis.").arg(quoted(run->request.name)),
                             ChatRole::error, false);
                return;
            }
            indexWindow(run, *proxy);
        };
    });
}

void IndexingFlow::indexWindow(const std::shared_ptr<Run>& run, const QString& proxy) {
    const int k = run->next;
    const int n = static_cast<int>(run->windows.size());
    const AnalysisWindow window = run->windows[k];
    const AnalysisRequest& r = run->request;
    ClipAnalysis* hub = &hub_;
    std::weak_ptr<int> life = hub_.life();
    const QUuid chatId = r.chatId;
    const QUuid progressId = r.progressId;

    // The elapsed-time ticker: at once, then every second until the call returns.
    const auto started = hub_.clock().now();
    const QString uploading =
        QStringLiteral("Analyzing %1 — %2uploading & indexing… ").arg(quoted(r.name), windowLabel(k, n));
    // The tick captures no pointer to the run: the run owns the ticker, and a strong pointer here
    // would let the two keep each other alive. 75 seconds show as (1:15).
    auto tick = [hub, life, started, uploading, chatId, progressId] {
        if (!life.lock()) return;
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(hub->clock().now() - started).count();
        const std::int64_t seconds = std::max<std::int64_t>(elapsed, 0);
        hub->rewrite(chatId, progressId,
                     uploading + QStringLiteral("(%1:%2)").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0')),
                     ChatRole::assistant);
    };
    tick();
    run->ticker = hub_.scheduler().every(std::chrono::seconds(1), tick);

    const std::string key = cacheKey(r.url.toLocalFile(), window, k, n).toStdString();
    const std::string name = indexName(r.name, k, n).toStdString();
    const std::string proxyPath = proxy.toStdString();
    const double minutes = window.dur / 60.0;
    hub_.worker().submit([=, this]() -> std::function<void()> {
        auto indexed = std::make_shared<ve_core::expected<ffi::FfiTlIndex, ffi::CallError>>(
            ffi::tl_index(key, proxyPath, minutes, name));
        // The proxy is needed only for the call, so it goes whether or not the call succeeded.
        QFile::remove(QString::fromStdString(proxyPath));
        return [=, this] {
            // Stopped before anything else, or a later tick could overwrite the error or the next
            // window's message.
            run->ticker.reset();
            if (!life.lock()) return;
            if (!*indexed) {
                const QString error = QString::fromStdString(indexed->error().description());
                hub->diagnostic(QStringLiteral("[analyze] tlIndex seg %1/%2 failed: %3").arg(k + 1).arg(n).arg(error));
                hub->rewrite(chatId, progressId, friendlyAnalyzeError(error, run->request.name), ChatRole::error, false);
                return;
            }
            // Start and length are stored with the index because answers give times counted from
            // the window, and the highlight and question flows need them to place those times in
            // the whole video.
            run->collected.push_back(AnalyzedSegment{**indexed, window.start, window.dur});
            ++run->next;
            nextWindow(run);
        };
    });
}

// Reached only when each window has succeeded. The new segments replace those stored before for
// the same media, and highlights take precedence when the request also carries a question.
void IndexingFlow::finish(const std::shared_ptr<Run>& run) {
    const AnalysisRequest& r = run->request;
    AnalysisServices& s = hub_.services();
    AiIndexed indexed = s.ui->aiIndexed();
    indexed[r.mediaId] = run->collected;
    s.ui->setAiIndexed(std::move(indexed));
    if (s.saveAiIndexed) s.saveAiIndexed();

    if (r.extractHighlights) {
        hub_.highlights().presentHighlights(run->collected, r.mediaId, r.name, r.progressId, r.chatId);
        return;
    }
    if (r.question) {
        ClipAnalysis* hub = &hub_;
        std::weak_ptr<int> life = hub_.life();
        const QUuid chatId = r.chatId;
        const QUuid progressId = r.progressId;
        hub_.questions().analyzeAcrossSegments(
            run->collected, *r.question, r.name, r.progressId, r.chatId,
            [hub, life, chatId, progressId](const QString& text, bool isError) {
                if (!life.lock()) return;
                hub->rewrite(chatId, progressId, text, isError ? ChatRole::error : ChatRole::assistant, false);
            });
        return;
    }
    // The rewrites that end a run pass false as the last argument, while the progress ones leave
    // it out.
    hub_.rewrite(r.chatId, r.progressId,
                 QStringLiteral("✓ Analyzed %1 — ask me anything about it.").arg(quoted(r.name)), ChatRole::assistant,
                 false);
}

}  // namespace kestrova::assistant
