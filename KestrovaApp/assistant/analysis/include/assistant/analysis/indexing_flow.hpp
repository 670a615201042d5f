#pragma once
// Indexing a clip's source range: windows of at most 3300 s (six at most), an
// upload copy of each, the engine's index call per window with an elapsed-time
// ticker, one progress message rewritten as the work goes on, the windows stored
// for the media item only when every one succeeded, then the hand-over to the
// question or highlight flow. Main thread; the work runs on the analysis worker.
#include "assistant/records/analyzed_segment.hpp"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace kestrova::assistant {

class ClipAnalysis;

struct AnalysisWindow {
    double start = 0;  // seconds in the media file
    double dur = 0;

    friend bool operator==(const AnalysisWindow&, const AnalysisWindow&) = default;
};

struct AnalysisRequest {
    QString name;  // the clip's name, in texts and index names
    QUrl url;      // the media file
    double sourceIn = 0;
    double duration = 0;
    QUuid mediaId;
    std::optional<QString> question;
    QUuid progressId;
    QUuid chatId;  // the chat that holds the progress message
    bool extractHighlights = false;
};

class IndexingFlow {
public:
    static constexpr double windowLimit = 3600;
    static constexpr double windowLength = 3300;
    static constexpr int maxWindows = 6;

    explicit IndexingFlow(ClipAnalysis& hub) : hub_(hub) {}

    // One window up to 3600 s (whatever the length), else windows of 3300 s and the
    // remainder. A length that is not a number gives none; one too long for six
    // windows gives seven, enough to refuse it.
    static QList<AnalysisWindow> segmentWindows(double sourceIn, double duration);
    // "<path>|<start>|<dur>" in whole seconds, with "|s<index>" when there are several.
    static QString cacheKey(const QString& mediaPath, const AnalysisWindow& window, int index, int count);
    // The clip's name, or "<name> · part <k>" when there are several.
    static QString indexName(const QString& name, int index, int count);
    // "" for one window, else "part <k>/<n> · ".
    static QString windowLabel(int index, int count);
    // The text a user sees for an indexing or analysis failure described by `error`.
    static QString friendlyAnalyzeError(const QString& error, const QString& clip);

    // Returns at once; the progress message tells the rest.
    void startAnalysis(const AnalysisRequest& request);

private:
    struct Run;
    void nextWindow(const std::shared_ptr<Run>& run);
    void indexWindow(const std::shared_ptr<Run>& run, const QString& proxy);
    void finish(const std::shared_ptr<Run>& run);

    ClipAnalysis& hub_;
};

}  // namespace kestrova::assistant
