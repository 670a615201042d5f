#include "editor_model/session/scheduler.hpp"

#include <QPointer>
#include <QTimer>

#include <utility>

namespace kestrova::editor_model {
namespace {

class TimerWait final : public ScheduledWait {
public:
    TimerWait(std::chrono::milliseconds delay, std::function<void()> fire) : timer_(new QTimer) {
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_, &QTimer::timeout, timer_, std::move(fire));
        timer_->start(delay);
    }
    ~TimerWait() override {
        // Later, not now: the wait may be dropped from inside the timer's own signal.
        if (timer_) {
            timer_->stop();
            timer_->deleteLater();
        }
    }

private:
    QPointer<QTimer> timer_;
};

}  // namespace

std::unique_ptr<ScheduledWait> TimerScheduler::after(std::chrono::milliseconds delay,
                                                     std::function<void()> fire) {
    return std::make_unique<TimerWait>(delay, std::move(fire));
}

}  // namespace kestrova::editor_model
