#pragma once
// A worker thread whose pieces of work each hand a result back to the main
// thread: the work runs one at a time in submission order, and what it returns
// runs on the main thread in the same order.
#include "editor_model/session/save_queue.hpp"

#include <functional>
#include <memory>
#include <string>

namespace kestrova::assistant {

class ReplyWorker {
public:
    // `logTarget` and `failureText` name a piece of work that threw.
    ReplyWorker(std::string threadName, std::string logTarget, std::string failureText);
    // Runs what is queued to its end first.
    ~ReplyWorker();
    ReplyWorker(const ReplyWorker&) = delete;
    ReplyWorker& operator=(const ReplyWorker&) = delete;

    // `work` runs on the worker and returns what to run on the main thread.
    void submit(std::function<std::function<void()>()> work);
    // From the worker: runs `part` on the main thread, before the result of the
    // work that posts it.
    void post(std::function<void()> part);

    // Waits for everything queued so far, including what its results queue, and
    // runs their main-thread parts now. For leaving an editor and for tests.
    void drain();
    // Main-thread parts waiting to run.
    void deliver();

private:
    struct Inbox;
    std::shared_ptr<Inbox> inbox_;
    std::string logTarget_;
    std::string failureText_;
    editor_model::SaveQueue queue_;
};

}  // namespace kestrova::assistant
