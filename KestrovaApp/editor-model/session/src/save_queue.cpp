/*
 * Runs submitted work in order, one piece at a time, on a thread of its own. Callers and the
 * thread share a queue guarded by a mutex, and destruction waits until everything queued has run.
 */
#include "editor_model/session/save_queue.hpp"

#include "ve_core/log.hpp"

#include <pthread.h>

#include <exception>
#include <utility>

namespace kestrova::editor_model {

// Linux allows thread names of 15 bytes plus the terminator. The thread starts here, so the
// members run() uses must be initialized before it.
SaveQueue::SaveQueue(std::string threadName)
    : threadName_(std::move(threadName).substr(0, 15)), thread_([this] { run(); }) {}

SaveQueue::~SaveQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

SaveQueue& SaveQueue::shared() {
    // The logger is made first so that it outlives the queue, which may still log
    // while it drains at exit.
    static const bool loggerFirst = (ve_core::log::logger("kestrova::editor_model::session"), true);
    static SaveQueue queue;
    (void)loggerFirst;
    return queue;
}

void SaveQueue::submit(std::function<void()> work) {
    if (!work) return;
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SaveQueue::run() {
    pthread_setname_np(pthread_self(), threadName_.c_str());
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            if (work_.empty()) return;  // stopping, and everything queued has run
            next = std::move(work_.front());
            work_.pop_front();
        }
        // The lock is already released, so work may submit more work. An exception leaving the
        // thread function would end the program.
        try {
            next();
        } catch (const std::exception& e) {
            ve_core::log::logger("kestrova::editor_model::session")
                .error("save queue work failed: {}", e.what());
        } catch (...) {
            ve_core::log::logger("kestrova::editor_model::session").error("save queue work failed");
        }
    }
}

}  // namespace kestrova::editor_model
