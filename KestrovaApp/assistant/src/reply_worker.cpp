/*
 * Runs work on a queue's thread and hands the function it returns to the main thread. Finished
 * parts wait in a shared inbox, which a queued Qt call, `deliver` or `drain` empties in order. A
 * count of unfinished work goes up on submission and down after the part has run, which is how
 * `drain` knows when to stop. Queued calls hold the inbox weakly, so they do nothing once it is
 * gone.
 */
#include "assistant/reply_worker.hpp"

#include "ve_core/log.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace kestrova::assistant {

struct ReplyWorker::Inbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> ready;  // main-thread parts, in order
    std::size_t unfinished = 0;               // submitted work whose part has not run yet

    void deliver() {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(mutex);
                if (ready.empty()) return;
                next = std::move(ready.front());
                ready.pop_front();
            }
            // A null entry closes a piece of submitted work that had nothing to run.
            if (next) next();
            {
                std::lock_guard lock(mutex);
                // Lowered after the part has run, so a count of zero means its effects are
                // complete. A part must therefore not call `drain`, which would wait for that same
                // part.
                --unfinished;
            }
            changed.notify_all();
        }
    }

    void push(std::function<void()> part, const std::weak_ptr<Inbox>& weak) {
        {
            std::lock_guard lock(mutex);
            ready.push_back(std::move(part));
        }
        changed.notify_all();
        // Without an application object, parts stay in `ready` until `deliver` or `drain` is
        // called.
        if (auto* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, [weak] {
                if (auto alive = weak.lock()) alive->deliver();
            }, Qt::QueuedConnection);
        }
    }
};

ReplyWorker::ReplyWorker(std::string threadName, std::string logTarget, std::string failureText)
    : inbox_(std::make_shared<Inbox>()),
      logTarget_(std::move(logTarget)),
      failureText_(std::move(failureText)),
      queue_(std::move(threadName)) {}

ReplyWorker::~ReplyWorker() = default;

void ReplyWorker::submit(std::function<std::function<void()>()> work) {
    {
        std::lock_guard lock(inbox_->mutex);
        ++inbox_->unfinished;
    }
    std::weak_ptr<Inbox> weak = inbox_;
    // The log texts are copied in, so the job does not need the worker object itself.
    queue_.submit([work = std::move(work), weak, target = logTarget_, failure = failureText_] {
        std::function<void()> then;
        try {
            then = work();
        } catch (...) {
            ve_core::log::logger(target).error("{}", failure);
        }
        // Pushed even when the work threw and `then` is empty; otherwise the count would not fall
        // and `drain` would hang.
        if (auto inbox = weak.lock()) inbox->push(std::move(then), weak);
    });
}

void ReplyWorker::post(std::function<void()> part) {
    if (!part) return;
    {
        std::lock_guard lock(inbox_->mutex);
        ++inbox_->unfinished;
    }
    inbox_->push(std::move(part), inbox_);
}

void ReplyWorker::deliver() { inbox_->deliver(); }

void ReplyWorker::drain() {
    for (;;) {
        {
            std::unique_lock lock(inbox_->mutex);
            if (inbox_->unfinished == 0) return;
            inbox_->changed.wait(lock, [this] { return !inbox_->ready.empty() || inbox_->unfinished == 0; });
        }
        inbox_->deliver();
    }
}

}  // namespace kestrova::assistant
