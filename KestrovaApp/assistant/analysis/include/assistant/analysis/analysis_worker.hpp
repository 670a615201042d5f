#pragma once
// The one worker of clip analysis: proxy transcodes, highlight cuts and the
// engine's indexing and analysis calls run on it, one at a time in submission
// order, and each result is handed back to the main thread.
#include "assistant/reply_worker.hpp"

#include <string>

namespace kestrova::assistant {

class AnalysisWorker : public ReplyWorker {
public:
    // Thread names hold at most 15 characters.
    explicit AnalysisWorker(std::string threadName = "kestrova.clips");

    // The process's one worker, made on first use.
    static AnalysisWorker& shared();
};

}  // namespace kestrova::assistant
