#pragma once
// A queue between coroutines on any threads of the runtime: bounded, closable,
// with waits that end on arrival or after a time limit. A queue of N tokens is
// also a counting semaphore (push takes a place, try_pop gives it back).
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ve_collab {

template <typename T>
class AsyncQueue {
public:
    using Duration = std::chrono::steady_clock::duration;

    explicit AsyncQueue(std::size_t capacity) : inner_(std::make_shared<Inner>(capacity)) {}
    AsyncQueue(const AsyncQueue&) = delete;
    AsyncQueue& operator=(const AsyncQueue&) = delete;

    // Waits while the queue is full; false (and the item dropped) once it is closed.
    asio::awaitable<bool> push(T item) {
        for (;;) {
            {
                std::lock_guard lock(inner_->mutex);
                if (inner_->closed) co_return false;
                if (inner_->items.size() < inner_->capacity) {
                    inner_->items.push_back(std::move(item));
                    wake(inner_->receivers);
                    co_return true;
                }
            }
            co_await wait(inner_->senders, [this] { return inner_->closed || inner_->items.size() < inner_->capacity; },
                          std::nullopt);
        }
    }

    // The next item, waiting up to `limit` for one; none on time-out or once
    // closed and empty.
    asio::awaitable<std::optional<T>> pop_for(Duration limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto item = try_pop()) co_return item;
            const auto now = std::chrono::steady_clock::now();
            if (is_closed() || now >= until) co_return std::nullopt;
            co_await wait(inner_->receivers, [this] { return inner_->closed || !inner_->items.empty(); }, until - now);
        }
    }

    // The next item; none once closed and empty.
    asio::awaitable<std::optional<T>> pop() {
        for (;;) {
            if (auto item = try_pop()) co_return item;
            if (is_closed()) co_return std::nullopt;
            co_await wait(inner_->receivers, [this] { return inner_->closed || !inner_->items.empty(); }, std::nullopt);
        }
    }

    std::optional<T> try_pop() {
        std::lock_guard lock(inner_->mutex);
        if (inner_->items.empty()) return std::nullopt;
        T item = std::move(inner_->items.front());
        inner_->items.pop_front();
        wake(inner_->senders);
        return item;
    }

    // Everything waiting now, in order.
    std::vector<T> drain() {
        std::lock_guard lock(inner_->mutex);
        std::vector<T> out;
        out.reserve(inner_->items.size());
        for (auto& item : inner_->items) out.push_back(std::move(item));
        inner_->items.clear();
        wake(inner_->senders);
        return out;
    }

    // Refuses further pushes; items already in stay to be taken.
    void close() {
        std::lock_guard lock(inner_->mutex);
        inner_->closed = true;
        wake(inner_->senders);
        wake(inner_->receivers);
    }

    bool is_closed() const {
        std::lock_guard lock(inner_->mutex);
        return inner_->closed;
    }
    std::size_t size() const {
        std::lock_guard lock(inner_->mutex);
        return inner_->items.size();
    }
    std::size_t capacity() const noexcept { return inner_->capacity; }

private:
    // A suspended coroutine, resumed once: by a wake or by its timer.
    struct Waiter {
        std::atomic<bool> fired{false};
        std::function<void()> resume;
        std::optional<asio::steady_timer> timer;
        void fire() {
            if (!fired.exchange(true)) resume();
        }
    };
    using Waiters = std::map<std::uint64_t, std::shared_ptr<Waiter>>;
    struct Inner {
        explicit Inner(std::size_t c) : capacity(c) {}
        mutable std::mutex mutex;
        std::deque<T> items;
        std::size_t capacity;
        bool closed = false;
        std::uint64_t next_waiter = 0;
        Waiters senders;
        Waiters receivers;
    };

    // Called with the lock held; the waiters run through their own executors.
    static void wake(Waiters& waiters) {
        Waiters woken;
        woken.swap(waiters);
        for (auto& [id, w] : woken) w->fire();
    }

    // Suspends until `ready()` holds (checked under the lock before suspending,
    // so no wake is lost), a wake comes, or `limit` passes.
    template <typename Ready>
    asio::awaitable<void> wait(Waiters& list, Ready ready, std::optional<Duration> limit) {
        std::shared_ptr<Inner> inner = inner_;
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [&](auto handler) {
                auto ex = asio::get_associated_executor(handler);
                auto held = std::make_shared<decltype(handler)>(std::move(handler));
                auto waiter = std::make_shared<Waiter>();
                waiter->resume = [held, ex] { asio::post(ex, std::move(*held)); };
                std::uint64_t id = 0;
                {
                    std::lock_guard lock(inner->mutex);
                    if (ready()) {
                        waiter->fire();
                        return;
                    }
                    id = inner->next_waiter++;
                    list.emplace(id, waiter);
                    if (limit) waiter->timer.emplace(ex, *limit);
                }
                if (!limit) return;
                waiter->timer->async_wait([inner, waiter, id, &list](const std::error_code&) {
                    {
                        std::lock_guard lock(inner->mutex);
                        list.erase(id);
                    }
                    waiter->fire();
                });
            },
            asio::use_awaitable);
    }

    std::shared_ptr<Inner> inner_;
};

}  // namespace ve_collab
