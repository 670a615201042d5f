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
    RepeatingWait(std::chrono::nanoseconds period, std::function<void()> fire, TimerScheduler::Now now)
        : timer_(new QTimer), fire_(std::move(fire)), now_(std::move(now)), schedule_(now_(), period) {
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
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(schedule_.due() - now_());
        timer_->start(std::max(wait, std::chrono::milliseconds(0)));
    }
    void tick() {
        if (!schedule_.take(now_())) {  // the event loop woke early
            aim();
            return;
        }
        const std::shared_ptr<bool> alive = alive_;
        fire_();
        if (*alive) aim();  // `fire` may have destroyed this wait
    }

    QPointer<QTimer> timer_;
    std::function<void()> fire_;
    TimerScheduler::Now now_;
    RepeatSchedule schedule_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

RepeatSchedule::RepeatSchedule(TimePoint start, std::chrono::nanoseconds period)
    : start_(start), period_(std::max(period, std::chrono::nanoseconds(1))) {}

bool RepeatSchedule::take(TimePoint now) {
    if (now < due()) return false;
    next_ = (now - start_) / period_ + 1;
    return true;
}

TimerScheduler::TimerScheduler(Now now)
    : now_(now ? std::move(now) : Now([] { return std::chrono::steady_clock::now(); })) {}

std::unique_ptr<ScheduledWait> TimerScheduler::every(std::chrono::nanoseconds period,
                                                     std::function<void()> fire) {
    return std::make_unique<RepeatingWait>(period, std::move(fire), now_);
}

std::unique_ptr<ScheduledWait> TimerScheduler::after(std::chrono::milliseconds delay,
                                                     std::function<void()> fire) {
    return std::make_unique<TimerWait>(delay, std::move(fire));
}

}  // namespace kestrova::editor_model
