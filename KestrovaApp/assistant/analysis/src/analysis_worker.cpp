#include "assistant/analysis/analysis_worker.hpp"

#include "ve_core/log.hpp"

namespace kestrova::assistant {

AnalysisWorker::AnalysisWorker(std::string threadName)
    : ReplyWorker(std::move(threadName), "kestrova::assistant::analysis", "a piece of analysis work failed") {}

AnalysisWorker& AnalysisWorker::shared() {
    // The logger is made first so that it outlives the worker's last message.
    static const bool loggerFirst = (ve_core::log::logger("kestrova::assistant::analysis"), true);
    static AnalysisWorker worker;
    (void)loggerFirst;
    return worker;
}

}  // namespace kestrova::assistant
