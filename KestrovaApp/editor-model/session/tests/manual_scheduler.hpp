#pragma once
// A clock the test moves by hand: waits fire when advance() passes their time, in
// time order (then in the order they were made), so no test waits in real time.
// Repeating waits are due at whole milliseconds: the n-th at the start plus n
// periods, rounded up.
#include "editor_model/session/scheduler.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <algorithm>
#include <map>
#include <memory>
#include <utility>

namespace kestrova::editor_model::testing {

class ManualScheduler final : public Scheduler {
public:
    std::unique_ptr<ScheduledWait> after(std::chrono::milliseconds delay, std::function<void()> fire) override {
        const Key key{now_ + delay.count(), next_++};
        pending_->emplace(key, std::move(fire));
        return std::make_unique<Wait>(pending_, key);
    }

    std::unique_ptr<ScheduledWait> every(std::chrono::nanoseconds period, std::function<void()> fire) override {
        auto repeat = std::make_shared<Repeat>();
        repeat->period = std::max<std::int64_t>(period.count(), 1);
        repeat->startNs = now_ * 1'000'000;
        repeat->fire = std::move(fire);
        armRepeat(repeat);
        return std::make_unique<RepeatWait>(repeat);
    }

    // Moves the clock forward by `ms`, firing everything due on the way, including
    // waits made by the callbacks that fire.
    void advance(std::int64_t ms) {
        const std::int64_t until = now_ + ms;
        for (;;) {
            auto it = pending_->begin();
            if (it == pending_->end() || it->first.first > until) break;
            now_ = it->first.first;
            std::function<void()> fire = std::move(it->second);
            pending_->erase(it);
            fire();
        }
        now_ = until;
    }

    std::int64_t now() const { return now_; }
    std::size_t pendingCount() const { return pending_->size(); }

private:
    using Key = std::pair<std::int64_t, std::uint64_t>;
    using Pending = std::map<Key, std::function<void()>>;

    struct Repeat {
        std::int64_t period = 1;  // nanoseconds
        std::int64_t startNs = 0;
        std::int64_t n = 1;
        std::function<void()> fire;
        std::unique_ptr<ScheduledWait> pending;
        bool alive = true;
    };
    struct RepeatWait final : ScheduledWait {
        explicit RepeatWait(std::shared_ptr<Repeat> r) : repeat(std::move(r)) {}
        ~RepeatWait() override {
            repeat->alive = false;
            repeat->pending.reset();
        }
        std::shared_ptr<Repeat> repeat;
    };
    void armRepeat(const std::shared_ptr<Repeat>& r) {
        const std::int64_t dueNs = r->startNs + r->n * r->period;
        const std::int64_t dueMs = (dueNs + 999'999) / 1'000'000;
        std::weak_ptr<Repeat> weak = r;
        r->pending = after(std::chrono::milliseconds(std::max<std::int64_t>(dueMs - now_, 0)), [this, weak] {
            auto rep = weak.lock();
            if (!rep || !rep->alive) return;
            ++rep->n;
            rep->fire();
            if (rep->alive) armRepeat(rep);
        });
    }

    struct Wait final : ScheduledWait {
        Wait(std::weak_ptr<Pending> pending, Key key) : pending(std::move(pending)), key(key) {}
        ~Wait() override {
            if (auto p = pending.lock()) p->erase(key);
        }
        std::weak_ptr<Pending> pending;
        Key key;
    };

    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
    std::int64_t now_ = 0;
    std::uint64_t next_ = 0;
};

}  // namespace kestrova::editor_model::testing
