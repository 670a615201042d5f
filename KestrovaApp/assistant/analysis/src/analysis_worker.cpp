#include "assistant/analysis/analysis_worker.hpp"

#include "ve_core/log.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace kestrova::assistant {

struct AnalysisWorker::Inbox {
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
        if (auto* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, [weak] {
                if (auto alive = weak.lock()) alive->deliver();
            }, Qt::QueuedConnection);
        }
    }
};

AnalysisWorker::AnalysisWorker(std::string threadName)
    : inbox_(std::make_shared<Inbox>()), queue_(std::move(threadName)) {}

AnalysisWorker::~AnalysisWorker() = default;

AnalysisWorker& AnalysisWorker::shared() {
    static const bool loggerFirst = (ve_core::log::logger("kestrova::assistant::analysis"), true);
    static AnalysisWorker worker;
    (void)loggerFirst;
    return worker;
}

void AnalysisWorker::submit(std::function<std::function<void()>()> work) {
    {
        std::lock_guard lock(inbox_->mutex);
        ++inbox_->unfinished;
    }
    std::weak_ptr<Inbox> weak = inbox_;
    queue_.submit([work = std::move(work), weak] {
        std::function<void()> then;
        try {
            then = work();
        } catch (...) {
            ve_core::log::logger("kestrova::assistant::analysis").error("a piece of analysis work failed");
        }
        if (auto inbox = weak.lock()) inbox->push(std::move(then), weak);
    });
}

void AnalysisWorker::post(std::function<void()> part) {
    if (!part) return;
    {
        std::lock_guard lock(inbox_->mutex);
        ++inbox_->unfinished;
    }
    inbox_->push(std::move(part), inbox_);
}

void AnalysisWorker::deliver() { inbox_->deliver(); }

void AnalysisWorker::drain() {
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
