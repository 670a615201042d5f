#pragma once
// Highlights of a clip: the strongest standalone moments of each analysed window,
// read from the service's answer line by line, shown as at most eight cards, and
// each card's moment cut into "<project>/Highlights/" and imported into the media
// pool. Main thread; the engine calls and the cuts run on the analysis worker.
#include "assistant/records/analyzed_segment.hpp"
#include "assistant/records/highlight_moment.hpp"
#include "editor_model/timeline_clip.hpp"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrova::assistant {

class ClipAnalysis;

struct HighlightLine {
    double start = 0;
    double end = 0;
    QString title;

    friend bool operator==(const HighlightLine&, const HighlightLine&) = default;
};

class HighlightFlow {
public:
    static constexpr int maxMoments = 8;

    explicit HighlightFlow(ClipAnalysis& hub) : hub_(hub) {}

    // The fixed request sent for every window.
    static QString highlightPrompt();
    // "M:SS" or "H:MM:SS" (fields without upper limits) in whole seconds, or none.
    static std::optional<double> parseTimestamp(const QString& text);
    // "START <separator> END <separator> TITLE" anywhere in the line, or none.
    static std::optional<HighlightLine> parseHighlightLine(const QString& line);
    // The moments of one window's answer, in answer order; `base` is where the first
    // window starts in the source.
    static QList<HighlightMoment> momentsFromAnswer(const QString& answer, const AnalyzedSegment& window, double base);
    // Sorted by start (stable), a moment under 2 s after the last one kept dropped,
    // at most eight.
    static QList<HighlightMoment> keepDistinct(QList<HighlightMoment> moments);
    // The file name's title: letters, marks, digits, spaces and tabs of `title`,
    // trimmed, or "Highlight".
    static QString safeTitle(const QString& title);

    void runHighlightExtraction(const editor_model::TimelineClip& clip);
    void presentHighlights(const QList<AnalyzedSegment>& segments, const QUuid& mediaId, const QString& name,
                           const QUuid& progressId, const QUuid& chatId);

    // "Add" on card `index` of message `messageId`.
    void addHighlightToPool(const QUuid& messageId, const QString& mediaId, int index, const HighlightMoment& moment);
    const QSet<QString>& addedHighlights() const { return added_; }
    static QString cardKey(const QUuid& messageId, int index);

    // Cuts the moment into "<projectPath>/Highlights/<title> XXXX.mp4"; runs on the
    // worker. Answers the new file's path, or none (leaving no file).
    static std::optional<QString> trimToFile(const QString& source, double start, double duration,
                                             const QString& title, const QString& projectPath,
                                             const std::function<bool(const QString&, double, double, const QString&)>& cut);

private:
    ClipAnalysis& hub_;
    QSet<QString> added_;
};

}  // namespace kestrova::assistant
