/*
 * Asks the model for the strongest moments of an indexed video, shows them as cards in the chat
 * and cuts a chosen one out of the source as a file of its own. The windows of a video are queried
 * one after another on the worker; their answers are parsed into moments in source time, then
 * sorted and thinned before they replace the progress message. Cutting starts later, from a single
 * card, and ends in an import. Results that come back from the worker check the hub's life token
 * first, because the hub may be gone by then.
 */
#include "assistant/analysis/highlight_flow.hpp"

#include "assistant/analysis/analysis_worker.hpp"
#include "assistant/analysis/clip_analysis.hpp"
#include "kestrova/ve_ffi/operations.hpp"

#include <QChar>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <memory>

#include <sys/stat.h>

namespace kestrova::assistant {
namespace {

namespace ffi = kestrova::ve_ffi;
using editor_model::MediaKind;

QString quoted(const QString& name) { return QChar(0x201C) + name + QChar(0x201D); }

bool isSpaceOrTab(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

QString trimSpacesAndTabs(const QString& text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isSpaceOrTab(text[from])) ++from;
    while (to > from && isSpaceOrTab(text[to - 1])) --to;
    return text.mid(from, to - from);
}

std::int64_t roundedSeconds(double v) {
    if (!std::isfinite(v)) return 0;
    // The clamp keeps the value inside what an int64 can hold, since casting a larger double is
    // undefined.
    return static_cast<std::int64_t>(std::round(std::clamp(v, -9.0e15, 9.0e15)));
}

// Minutes are padded only when an hour comes before them: 65 gives 1:05 and 3725 gives 1:02:05.
QString clock(std::int64_t s) {
    if (s < 3600) return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// A title longer than this would make a file name the file system refuses.
constexpr qsizetype maxTitleLength = 100;

}  // namespace

// parseHighlightLine reads this format back, so a change to the order of the fields or to the time
// form must still match its pattern.
QString HighlightFlow::highlightPrompt() {
    return QStringList{
        QStringLiteral("From this video, pick the strongest self-contained moments that would make great standalone "
                       "clips (each about 15–60 seconds). Output ONLY a list, one moment per line, in EXACTLY this "
                       "format and nothing else:"),
        QStringLiteral("START | END | TITLE"),
        QStringLiteral("START and END are timestamps like M:SS or MM:SS. TITLE is a short 3–7 word label. Give 3–6 "
                       "of the best, in order. Example:"),
        QStringLiteral("1:05 | 1:48 | The pivot to studio software"),
    }
        .join(QLatin1Char('\n'));
}

// Reads M:SS or H:MM:SS into seconds: 1:05 gives 65 and 1:02:05 gives 3725. Fields are not held
// below 60, so 75:30 gives 4530. Any other number of fields, or a character other than an ASCII
// digit, gives nullopt.
std::optional<double> HighlightFlow::parseTimestamp(const QString& text) {
    const QStringList pieces = trimSpacesAndTabs(text).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
    std::int64_t fields[3] = {0, 0, 0};
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString& piece = pieces[i];
        // Nine digits at most keep toLongLong and the multiplication by 3600 well inside 64 bits.
        if (piece.size() > 9) return std::nullopt;
        for (QChar c : piece) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        }
        fields[i] = piece.toLongLong();
    }
    if (pieces.size() == 2) return static_cast<double>(fields[0] * 60 + fields[1]);
    return static_cast<double>(fields[0] * 3600 + fields[1] * 60 + fields[2]);
}

// Looks anywhere in the line for two times with no digit between them, so a bullet in front does
// not matter, and takes what follows as the title. "- 1:05 | 1:48 | The pivot" gives 65, 108 and
// "The pivot". A line without two times, such as a repeated START | END | TITLE, gives nullopt and
// is skipped by momentsFromAnswer.
std::optional<HighlightLine> HighlightFlow::parseHighlightLine(const QString& line) {
    const QString trimmed = trimSpacesAndTabs(line);
    if (trimmed.isEmpty()) return std::nullopt;
    // \d is any decimal digit, as in Unicode regular expressions; a digit of another
    // script then fails to read as a time.
    static const QRegularExpression pattern(
        QStringLiteral(R"((\d{1,2}:\d{2}(?::\d{2})?)[^0-9]+(\d{1,2}:\d{2}(?::\d{2})?)[^A-Za-z0-9]*(.+))"),
        QRegularExpression::UseUnicodePropertiesOption);
    if (!pattern.isValid()) return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(trimmed);
    if (!match.hasMatch()) return std::nullopt;
    const auto start = parseTimestamp(match.captured(1));
    const auto end = parseTimestamp(match.captured(2));
    if (!start || !end) return std::nullopt;
    static const QString trimSet = QStringLiteral(" -–|:•*#.");
    QString title = match.captured(3);
    qsizetype from = 0;
    qsizetype to = title.size();
    while (from < to && trimSet.contains(title[from])) ++from;
    while (to > from && trimSet.contains(title[to - 1])) --to;
    title = title.mid(from, to - from);
    if (title.isEmpty()) title = QStringLiteral("Highlight");
    return HighlightLine{*start, *end, title};
}

// The times in an answer count from the start of its window, so window.startSec is added to get
// source time, while the label counts from base, the start of the first window. With base 100 and
// a long window starting at 600, 1:05 to 1:48 gives sourceStart 665, duration 43 and the label
// 9:25–10:08.
QList<HighlightMoment> HighlightFlow::momentsFromAnswer(const QString& answer, const AnalyzedSegment& window,
                                                       double base) {
    QList<HighlightMoment> out;
    for (const QString& line : answer.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto parsed = parseHighlightLine(line);
        if (!parsed) continue;
        const double start = parsed->start < 0 ? 0 : parsed->start;
        // An end less than two seconds after the start is moved to two seconds after it, an end
        // past the window is cut to the window, and the length is then held between 4 and 120
        // seconds. So 0:10 to 0:11 first becomes 10 to 12, then a length of 4.
        const double end = std::max(parsed->end, start + 2);
        const double duration = std::clamp(std::min(end, window.durSec) - start, 4.0, 120.0);
        const double sourceStart = start + window.startSec;
        const double offset = sourceStart - base;
        HighlightMoment moment;
        moment.sourceStart = sourceStart;
        moment.duration = duration;
        moment.title = parsed->title;
        moment.label = clock(roundedSeconds(offset)) + QStringLiteral("–") + clock(roundedSeconds(offset + duration));
        out.push_back(std::move(moment));
    }
    return out;
}

// Sorting first means a moment need only be compared with the last one kept. Starts 10, 11 and
// 12.5 keep 10 and 12.5: 11 is dropped, and 12.5 is measured against 10. Of two close moments the
// earlier wins, or the one listed first when the starts are equal, and beyond maxMoments the later
// ones are lost.
QList<HighlightMoment> HighlightFlow::keepDistinct(QList<HighlightMoment> moments) {
    std::stable_sort(moments.begin(), moments.end(),
                     [](const HighlightMoment& a, const HighlightMoment& b) { return a.sourceStart < b.sourceStart; });
    QList<HighlightMoment> kept;
    for (const HighlightMoment& m : moments) {
        if (!kept.isEmpty() && std::fabs(m.sourceStart - kept.last().sourceStart) < 2) continue;
        kept.push_back(m);
        if (kept.size() == maxMoments) break;
    }
    return kept;
}

// Builds the base of a file name from letters, marks, numbers, spaces and tabs alone, so path
// separators and dots are dropped: "A/B: test" gives "AB test". It goes by code point rather than
// by QChar, so a letter stored as a surrogate pair is classified whole. A title with nothing left
// becomes "Highlight".
QString HighlightFlow::safeTitle(const QString& title) {
    QString kept;
    for (const char32_t c : title.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        bool keep = c == U' ' || c == U'\t';
        switch (category) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other: keep = true; break;
        default: break;
        }
        if (keep) kept += QString::fromUcs4(&c, 1);
    }
    kept = trimSpacesAndTabs(kept);
    if (kept.size() > maxTitleLength) kept = trimSpacesAndTabs(kept.left(maxTitleLength));
    return kept.isEmpty() ? QStringLiteral("Highlight") : kept;
}

QString HighlightFlow::cardKey(const QUuid& messageId, int index) {
    return messageId.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('#') + QString::number(index);
}

void HighlightFlow::runHighlightExtraction(const editor_model::TimelineClip& clip) {
    if (clip->kind != MediaKind::video) return;
    if (!hub_.mediaWithId(clip->mediaId)) return;
    const AiIndexed& indexed = hub_.services().ui->aiIndexed();
    const auto found = indexed.find(clip->mediaId);
    if (found == indexed.end() || found->second.isEmpty()) {
        hub_.consent().offerAIIndex(clip, std::nullopt, true);
        return;
    }
    // A copy, since the queued call runs later, when the map behind the reference may have been
    // replaced.
    const QList<AnalyzedSegment> segments = found->second;
    ChatMsg progress;
    progress.id = QUuid::createUuid();
    progress.role = ChatRole::assistant;
    progress.text = QStringLiteral("Finding the key moments in %1…").arg(quoted(clip->name));
    const QUuid progressId = progress.id;
    const QUuid chatId = hub_.services().history->conversationId();
    hub_.appendMessage(std::move(progress));
    // The moments are gathered after this call returns, as the reply that asked for them.
    std::weak_ptr<int> life = hub_.life();
    QMetaObject::invokeMethod(
        &hub_,
        [this, life, segments, mediaId = clip->mediaId, name = clip->name, progressId, chatId] {
            if (life.lock()) presentHighlights(segments, mediaId, name, progressId, chatId);
        },
        Qt::QueuedConnection);
}

// Goes through the windows with a step that is called again from each worker result. Collect is
// shared by those calls and holds the moments so far and the next window. The step keeps only a
// weak pointer to itself and the pending job holds the strong one, so once no job is pending both
// it and Collect are freed. An empty list of segments goes straight to the error message.
void HighlightFlow::presentHighlights(const QList<AnalyzedSegment>& segments, const QUuid& mediaId,
                                      const QString& name, const QUuid& progressId, const QUuid& chatId) {
    struct Collect {
        QList<AnalyzedSegment> segments;
        QList<HighlightMoment> moments;
        int next = 0;
    };
    auto state = std::make_shared<Collect>();
    state->segments = segments;
    ClipAnalysis* hub = &hub_;
    std::weak_ptr<int> life = hub_.life();
    auto step = std::make_shared<std::function<void()>>();
    *step = [hub, life, state, mediaId, name, progressId, chatId, weak = std::weak_ptr<std::function<void()>>(step)] {
        auto self = weak.lock();
        if (!self || !life.lock()) return;
        const int n = static_cast<int>(state->segments.size());
        if (state->next >= n) {
            const QList<HighlightMoment> kept = keepDistinct(state->moments);
            if (kept.isEmpty()) {
                hub->rewrite(chatId, progressId,
                             QStringLiteral("I couldn't pick out clear standalone moments in %1. Try a clip with more "
                                            "distinct segments.")
                                 .arg(quoted(name)),
                             ChatRole::error, false);
                return;
            }
            if (!hub->holdsMessage(chatId, progressId)) return;
            ChatMsg final;
            final.id = progressId;
            final.role = ChatRole::assistant;
            final.text = QStringLiteral("Here are %1 key moments from %2 — add any to your media pool:")
                             .arg(QString::number(kept.size()), quoted(name));
            final.highlights = kept;
            final.highlightMediaId = mediaId.toString(QUuid::WithoutBraces).toUpper();
            hub->services().history->updateMessage(chatId, progressId, [&final](ChatMsg& m) { m = final; });
            return;
        }
        const int k = state->next;
        const AnalyzedSegment segment = state->segments[k];
        const double base = state->segments.first().startSec;
        hub->rewrite(chatId, progressId,
                     QStringLiteral("Finding the key moments in %1 — %2reading…")
                         .arg(quoted(name), IndexingFlow::windowLabel(k, n)),
                     ChatRole::assistant);
        const std::string videoId = segment.index.video_id;
        const std::string prompt = highlightPrompt().toStdString();
        const double minutes = segment.durSec / 60.0;
        hub->worker().submit([=]() -> std::function<void()> {
            auto answer = std::make_shared<ve_core::expected<std::string, ve_ffi::CallError>>(
                ve_ffi::tl_analyze(videoId, prompt, minutes));
            return [=] {
                if (!life.lock()) return;
                if (*answer) {
                    state->moments << momentsFromAnswer(QString::fromStdString(**answer), segment, base);
                } else {
                    // A failed window is logged and passed over, so the moments of the others
                    // still reach the list; only when no window gives one does the user see an
                    // error.
                    hub->diagnostic(QStringLiteral("[highlights] seg %1/%2 failed: %3")
                                        .arg(k + 1)
                                        .arg(n)
                                        .arg(QString::fromStdString(answer->error().description())));
                }
                ++state->next;
                (*self)();
            };
        });
    };
    (*step)();
}

// The key goes into added_ before the cut starts, so a second request while it runs does nothing.
// If the cut fails the key is taken out again and the card can be tried once more; after a success
// it stays. A mediaId that is not a UUID parses to null and ends the call before anything is
// marked.
void HighlightFlow::addHighlightToPool(const QUuid& messageId, const QString& mediaId, int index,
                                       const HighlightMoment& moment) {
    const QString key = cardKey(messageId, index);
    if (added_.contains(key)) return;
    const QUuid media(mediaId);
    if (media.isNull()) return;
    const auto item = hub_.mediaWithId(media);
    if (!item) return;
    added_.insert(key);
    hub_.addedChanged();

    const QString source = item->url.toLocalFile();
    const QString projectPath = hub_.services().projectPath;
    HighlightCutter cut = hub_.services().cut;
    ClipAnalysis* hub = &hub_;
    std::weak_ptr<int> life = hub_.life();
    hub_.worker().submit([=, this]() -> std::function<void()> {
        const std::optional<QString> file = trimToFile(source, moment.sourceStart, moment.duration, moment.title,
                                                       projectPath, cut);
        return [=, this] {
            if (!life.lock()) return;
            if (!file) {
                added_.remove(key);
                hub->addedChanged();
                return;
            }
            if (hub->services().importFiles) hub->services().importFiles({QUrl::fromLocalFile(*file)});
        };
    });
}

// Cuts the range into a new mp4 in the Highlights folder of the project and returns its path, or
// nullopt when the project path is empty or relative, no cutter is set, no unused name is found or
// the cut fails.
std::optional<QString> HighlightFlow::trimToFile(
    const QString& source, double start, double duration, const QString& title, const QString& projectPath,
    const std::function<bool(const QString&, double, double, const QString&)>& cut) {
    if (projectPath.isEmpty() || !QDir::isAbsolutePath(projectPath) || !cut) return std::nullopt;
    const QString folder = QDir(projectPath).filePath(QStringLiteral("Highlights"));
    if (!QFileInfo(folder).isDir()) {
        // mkdir makes only the last folder, so the project path has to exist first.
        QDir().mkpath(projectPath);
        ::mkdir(QFile::encodeName(folder).constData(), 0755);
    }
    // Another moment of the same title may already hold a suffix: it is never replaced.
    QString output;
    for (int attempt = 0; attempt < 32 && (output.isEmpty() || QFileInfo::exists(output)); ++attempt) {
        // Four hex digits of a fresh UUID, giving a name such as "The pivot 3FA9.mp4"; the loop
        // draws again while the name is taken.
        const QString suffix = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(4);
        output = QDir(folder).filePath(safeTitle(title) + QLatin1Char(' ') + suffix + QStringLiteral(".mp4"));
    }
    if (QFileInfo::exists(output)) return std::nullopt;
    // A NaN, infinite or negative start becomes 0, and a length that is not finite or is under 0.1
    // becomes 0.1, so the cutter is never handed an empty or backward range.
    const double from = std::isfinite(start) && start > 0 ? start : 0.0;
    const double length = std::isfinite(duration) && duration > 0.1 ? duration : 0.1;
    if (!cut(source, from, length, output)) return std::nullopt;
    return output;
}

}  // namespace kestrova::assistant
