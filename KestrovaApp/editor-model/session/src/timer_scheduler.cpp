#include "editor_model/session/scheduler.hpp"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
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

// A chain of single-shot timers, each aimed at the next due time counted from the
// start, so a 1/30 s period does not drift by the third of a millisecond a plain
// repeating timer would lose on every tick.
class RepeatingWait final : public ScheduledWait {
public:
    RepeatingWait(std::chrono::nanoseconds period, std::function<void()> fire)
        : timer_(new QTimer), period_(std::max(period, std::chrono::nanoseconds(1))), fire_(std::move(fire)),
          start_(std::chrono::steady_clock::now()) {
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_, &QTimer::timeout, timer_, [this] { tick(); });
        aim();
    }
    ~RepeatingWait() override {
        *alive_ = false;
        if (timer_) {
            timer_->stop();
            timer_->disconnect();
            timer_->deleteLater();
        }
    }

private:
    void aim() {
        const auto now = std::chrono::steady_clock::now();
        const auto due = start_ + period_ * next_;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now);
        timer_->start(std::max(wait, std::chrono::milliseconds(0)));
    }
    void tick() {
        const auto now = std::chrono::steady_clock::now();
        const auto due = start_ + period_ * next_;
        if (now < due) {  // the event loop woke early
            aim();
            return;
        }
        // A late call is made once; the next one is the first multiple still ahead.
        next_ = (now - start_) / period_ + 1;
        const std::shared_ptr<bool> alive = alive_;
        fire_();
        if (*alive) aim();  // `fire` may have destroyed this wait
    }

    QPointer<QTimer> timer_;
    std::chrono::nanoseconds period_;
    std::function<void()> fire_;
    std::chrono::steady_clock::time_point start_;
    std::int64_t next_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<ScheduledWait> TimerScheduler::every(std::chrono::nanoseconds period,
                                                     std::function<void()> fire) {
    return std::make_unique<RepeatingWait>(period, std::move(fire));
}

std::unique_ptr<ScheduledWait> TimerScheduler::after(std::chrono::milliseconds delay,
                                                     std::function<void()> fire) {
    return std::make_unique<TimerWait>(delay, std::move(fire));
}

}  // namespace kestrova::editor_model
