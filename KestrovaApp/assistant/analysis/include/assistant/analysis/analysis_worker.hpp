#pragma once
// The one worker of clip analysis: proxy transcodes, highlight cuts and the
// engine's indexing and analysis calls run on it, one at a time in submission
// order, and each result is handed back to the main thread.
#include "editor_model/session/save_queue.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kestrova::assistant {

class AnalysisWorker {
public:
    explicit AnalysisWorker(std::string threadName = "kestrova.analyze");
    // Runs what is queued to its end first.
    ~AnalysisWorker();
    AnalysisWorker(const AnalysisWorker&) = delete;
    AnalysisWorker& operator=(const AnalysisWorker&) = delete;

    // The process's one worker, made on first use.
    static AnalysisWorker& shared();

    // `work` runs on the worker and returns what to run on the main thread.
    void submit(std::function<std::function<void()>()> work);
    // From the worker: runs `part` on the main thread, before the result of the
    // work that posts it.
    void post(std::function<void()> part);

    // Waits for everything queued so far and runs the main-thread parts now; for
    // tests (work held by the engine makes it wait).
    void drain();
    // Main-thread parts waiting to run.
    void deliver();

private:
    struct Inbox;
    std::shared_ptr<Inbox> inbox_;
    editor_model::SaveQueue queue_;
};

}  // namespace kestrova::assistant
