#pragma once
// Answering a question about the target video clip from its analysed windows: one
// engine call per window, times in each answer moved to whole-clip times, the
// answers combined under range headers. Main thread; the calls run on the
// analysis worker, one window at a time.
#include "assistant/records/analyzed_segment.hpp"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>

namespace kestrova::assistant {

class ClipAnalysis;

class QuestionFlow {
public:
    static constexpr const char* defaultPrompt =
        "Summarize what happens in this video, with its key moments and timestamps.";

    explicit QuestionFlow(ClipAnalysis& hub) : hub_(hub) {}

    // "<a>–<b> min" of a window `offset` seconds after the first, `dur` long.
    static QString rangeLabel(double offset, double dur);

    void answerVideoQuestion(const QString& question);
    // Asks every window in turn, rewriting progress message `progressId` of chat
    // `chatId` before each, and gives `done` the combined text and whether it is an
    // error.
    void analyzeAcrossSegments(const QList<AnalyzedSegment>& segments, const QString& prompt, const QString& name,
                               const QUuid& progressId, const QUuid& chatId,
                               std::function<void(const QString& text, bool isError)> done);

private:
    ClipAnalysis& hub_;
};

}  // namespace kestrova::assistant
