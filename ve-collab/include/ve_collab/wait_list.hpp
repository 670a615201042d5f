#pragma once
// Coroutines waiting for a condition kept under their owner's lock: each is
// resumed once, by a wake or when its time limit passes, on its own executor.
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ve_collab {

class WaitList {
public:
    using Duration = std::chrono::steady_clock::duration;

    // Resumes every waiter; called with the owner's lock held.
    void wake_all() {
        Waiters woken;
        woken.swap(waiters_);
        for (auto& [id, w] : woken) w->fire();
    }

    // Suspends until `ready()` holds (checked under `mutex` before suspending, so
    // no wake is lost), a wake comes, or `limit` passes. `owner` keeps this list
    // and `mutex` alive while a timer may still fire.
    template <typename Ready>
    asio::awaitable<void> wait(std::shared_ptr<void> owner, std::mutex& mutex, Ready ready,
                               std::optional<Duration> limit) {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [&](auto handler) {
                auto ex = asio::get_associated_executor(handler);
                auto held = std::make_shared<decltype(handler)>(std::move(handler));
                auto waiter = std::make_shared<Waiter>();
                waiter->resume = [held, ex] { asio::post(ex, std::move(*held)); };
                std::uint64_t id = 0;
                {
                    std::lock_guard lock(mutex);
                    if (ready()) {
                        waiter->fire();
                        return;
                    }
                    id = next_waiter_++;
                    waiters_.emplace(id, waiter);
                    if (limit) waiter->timer.emplace(ex, *limit);
                }
                if (!limit) return;
                waiter->timer->async_wait([owner, waiter, id, this, &mutex](const std::error_code&) {
                    {
                        std::lock_guard lock(mutex);
                        waiters_.erase(id);
                    }
                    waiter->fire();
                });
            },
            asio::use_awaitable);
    }

private:
    struct Waiter {
        std::atomic<bool> fired{false};
        std::function<void()> resume;
        std::optional<asio::steady_timer> timer;
        void fire() {
            if (!fired.exchange(true)) resume();
        }
    };
    using Waiters = std::map<std::uint64_t, std::shared_ptr<Waiter>>;

    Waiters waiters_;
    std::uint64_t next_waiter_ = 0;
};

}  // namespace ve_collab
