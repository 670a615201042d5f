#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kestrova::editor_model {

// One serial worker for the engine's timeline saves, view-state writes and the
// engine calls that must come after them. Work runs one item at a time, in
// submission order, on a thread of its own ("kestrova.save" unless named otherwise;
// the engine's conversation calls have one named "kestrova.brain"). Submitting
// never waits.
// Destroying the queue runs what is queued to its end first, so the save of a
// window closing as the process exits is not lost.
class SaveQueue {
public:
    // A thread name is cut to the 15 bytes the system keeps.
    explicit SaveQueue(std::string threadName = "kestrova.save");
    ~SaveQueue();
    SaveQueue(const SaveQueue&) = delete;
    SaveQueue& operator=(const SaveQueue&) = delete;

    // The process-wide queue, made on first use and drained when the process exits.
    static SaveQueue& shared();

    void submit(std::function<void()> work);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    std::string threadName_;
    std::thread thread_;
};

}  // namespace kestrova::editor_model
