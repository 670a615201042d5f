/*
 * Offers coroutine waits in two forms: TimerSleeper suspends on a timer, while RecordingSleeper
 * stores the requested duration under a mutex and completes without waiting.
 */
#include "ve_core/sleeper.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace ve_core {

asio::awaitable<void> TimerSleeper::sleep(std::chrono::milliseconds duration) {
    // The timer uses the awaiting coroutine's own executor, so no thread is blocked meanwhile.
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> RecordingSleeper::sleep(std::chrono::milliseconds duration) {
    {
        std::lock_guard lock(mutex_);
        waits_.push_back(duration);
    }
    co_return;
}

std::vector<std::chrono::milliseconds> RecordingSleeper::waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

std::shared_ptr<Sleeper> default_sleeper() {
    static const auto sleeper = std::make_shared<TimerSleeper>();
    return sleeper;
}

}  // namespace ve_core
