#pragma once
// Metered analysis starts only with the user's consent to its cost: the clip a
// request is about, the cost and processing estimate, the offer in the chat, its
// acceptance or refusal, a second look at offers the balance did not cover, and
// the retry of an analysis that was interrupted. Main thread; the balance is asked
// for on the analysis worker.
#include "editor_model/timeline_clip.hpp"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace kestrova::assistant {

class ClipAnalysis;

struct ConsentCost {
    std::int64_t cost = 1;      // whole credits
    std::int64_t estimate = 1;  // whole minutes of processing
    double minutes = 0.01;      // what the consent stores: the length in minutes, at least 0.01
};

class ConsentFlow {
public:
    explicit ConsentFlow(ClipAnalysis& hub) : hub_(hub) {}

    // From a clip's length in seconds, in whole milliseconds: 7 credits per 100 s
    // rounded up and one minute of processing per 4 minutes rounded down, each at
    // least 1; a length that is not a finite non-negative number counts as 0.
    static ConsentCost consentCost(double durationSeconds);

    // The selected clip when it is a video clip, else the only video clip, else none.
    std::optional<editor_model::TimelineClip> targetVideoClip() const;
    // Posts the offer once the balance has arrived; nothing for a clip that is not
    // video or whose media item is gone.
    void offerAIIndex(const editor_model::TimelineClip& clip, const std::optional<QString>& question,
                      bool extractHighlights);
    void refreshPendingConsents();
    // "Analyze" under the offer of message `messageId`.
    void runChatConsent(const QUuid& messageId);
    // "Not now" or "Dismiss".
    void resolveConsent(const QUuid& messageId);
    // "Retry" under an interrupted analysis.
    void retryInterruptedAnalysis(const QUuid& messageId);

private:
    ClipAnalysis& hub_;
};

}  // namespace kestrova::assistant
